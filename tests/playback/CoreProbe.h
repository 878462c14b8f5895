// A second client of the real player's core, for tests that ask mpv itself what it has.
#pragma once

#include "MediaSupport.h"
#include "playback/u_MpvPlayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>
#include <memory>
#include <mpv/client.h>
#include <string>
#include <vector>

/// A second client of the player's core, which asks mpv itself and sends markers.
class TCoreProbe
{
public:
    explicit TCoreProbe(const TMpvPlayer &player)
        : FClient(mpv_create_client(player.Handle().get(), "probe"), mpv_destroy)
    {
    }
    /// Returns once mpv has carried out every request the player has sent so far: mpv's core
    /// runs the requests of all its clients in the order they come, so a command sent now is
    /// answered after them. The player's events meanwhile are handled.
    void AfterRequestsSoFar()
    {
        const char *args[] = {"ignore", nullptr};
        ASSERT_GE(mpv_command_async(FClient.get(), Marker, args), 0);
        QDeadlineTimer deadline(HangGuardMs);
        for (;;) {
            const mpv_event *event = mpv_wait_event(FClient.get(), 0.01);
            if (event->event_id == MPV_EVENT_COMMAND_REPLY && event->reply_userdata == Marker)
                return;
            ASSERT_FALSE(deadline.hasExpired()) << "mpv does not answer";
            QCoreApplication::processEvents();
        }
    }
    [[nodiscard]] bool Flag(const char *name) const
    {
        int value = 0;
        return mpv_get_property(FClient.get(), name, MPV_FORMAT_FLAG, &value) >= 0 && value != 0;
    }
    [[nodiscard]] double Number(const char *name) const
    {
        double value = -1;
        return mpv_get_property(FClient.get(), name, MPV_FORMAT_DOUBLE, &value) >= 0 ? value : -1;
    }

    /// A property as text; empty when mpv has none.
    [[nodiscard]] std::string String(const char *name) const
    {
        char *value = mpv_get_property_string(FClient.get(), name);
        const std::string text = value ? value : "";
        mpv_free(value);
        return text;
    }
    /// The file names of mpv's playlist, in its order.
    [[nodiscard]] std::vector<std::string> Playlist() const
    {
        std::vector<std::string> items;
        const auto count = static_cast<int>(Number("playlist-count"));
        for (int i = 0; i < count; ++i)
            items.push_back(String(("playlist/" + std::to_string(i) + "/filename").c_str()));
        return items;
    }

private:
    static constexpr uint64_t Marker = 78;
    std::unique_ptr<mpv_handle, void (*)(mpv_handle *)> FClient;
};

/// Returns once the player has handled every event mpv sent before now, and mpv has carried out
/// whatever the player sent in answer: a volume change goes round through mpv and back, after
/// those events. So what the player would do on its own by now, it has done.
inline void SettlePlayer(TMpvPlayer &player)
{
    int volume = 40;
    while (volume == player.Volume() || volume == player.Observed().Volume)
        ++volume;
    player.SetVolume(volume);
    ASSERT_TRUE(WaitUntil([&] { return player.Observed().Volume == volume; }));
    TCoreProbe(player).AfterRequestsSoFar();
}
