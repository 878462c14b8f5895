// The one IPlayer test double: records every call with the thread it ran on; keeps the state the
// routines read; counts calls per operation; and fails on request.
#pragma once

#include "playback/u_Player.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TPlayerCall {
    std::string Op;  ///< "Play", "SetURL", ...
    std::string Arg; ///< the argument as text, empty for calls without one
    bool OnMainThread = false;
    std::string FileText; ///< SetURL: the content of the named file at that moment

    /// "Op" or "Op Arg".
    [[nodiscard]] std::string Text() const { return Arg.empty() ? Op : Op + " " + Arg; }
};

/// Construct it on the main thread: calls on the thread that made it count as main-thread calls.
class TTestPlayer : public IPlayer
{
public:
    /// Every call in order, reads too, as "Volume", "SetVolume(60)", "SetURL(/v/a.avi)", ...
    /// (the value as a stream writes it). Not locked: read it only while no other thread calls.
    std::vector<std::string> Log;
    /// A call whose operation equals this throws instead of acting, and is not recorded.
    std::string FailingOp;
    /// False: nothing is kept per call (Log, Calls), only the counts; for long loads.
    bool KeepCalls = true;

    double Position = 0;
    int VolumeValue = 100;
    bool MuteValue = false;
    EPlayState State = EPlayState::Nothing;
    bool AutoStart = true;
    /// The start of every SetURL that was given one, in order.
    std::vector<double> StartSeconds;

    /// SetURL throws "Cannot open <path>" for a path that contains `text`, after recording it.
    void FailOn(std::string text) { FFailOnPath = std::move(text); }
    /// SetURL of a path that contains `text` succeeds, but the load then fails: WhenLoaded gets
    /// "Cannot play <path>: unrecognized file format".
    void FailLoadOn(std::string text) { FFailLoadOn = std::move(text); }
    /// true: WhenLoaded's waiters wait until FinishLoad, as for a file that opens slowly.
    bool HoldLoads = false;
    /// Tells the waiters of the last SetURL its outcome (see FailLoadOn); false when none waited.
    bool FinishLoad()
    {
        auto waiters = std::move(FLoadWaiters);
        FLoadWaiters.clear();
        for (auto &done : waiters)
            done(FLoadOutcome);
        return !waiters.empty();
    }
    /// The texts ShowText was given, in order (not in Log or Calls, so that the call tables of
    /// the routines stay as they are).
    [[nodiscard]] std::vector<std::string> Shown() const
    {
        std::lock_guard lock(FLock);
        return FShown;
    }
    std::vector<std::string> TakeShown()
    {
        std::lock_guard lock(FLock);
        return std::exchange(FShown, {});
    }
    /// Every call sleeps this long: widens the window in which a mixed-up hand-over would show.
    void SetDelay(std::chrono::microseconds delay) { FDelay = delay; }

    /// The calls other than reads, in order.
    [[nodiscard]] std::vector<TPlayerCall> Calls() const
    {
        std::lock_guard lock(FLock);
        return FCalls;
    }
    /// Calls() as "Op" or "Op Arg" lines.
    [[nodiscard]] std::vector<std::string> CallTexts() const
    {
        std::vector<std::string> texts;
        for (const auto &c : Calls())
            texts.push_back(c.Text());
        return texts;
    }
    /// CallTexts(), and forgets every call.
    std::vector<std::string> TakeTexts()
    {
        std::vector<std::string> texts = CallTexts();
        std::lock_guard lock(FLock);
        FCalls.clear();
        Log.clear();
        return texts;
    }
    /// The Log entries after the first `skip`, and forgets every call.
    std::vector<std::string> Take(std::size_t skip = 0)
    {
        std::lock_guard lock(FLock);
        std::vector<std::string> rest(
            Log.begin() + static_cast<std::ptrdiff_t>(std::min(skip, Log.size())), Log.end());
        Log.clear();
        FCalls.clear();
        return rest;
    }

    /// How often each operation other than a read ran.
    [[nodiscard]] std::map<std::string, long> Counts() const
    {
        std::lock_guard lock(FLock);
        return FCounts;
    }
    /// Calls off the main thread.
    [[nodiscard]] long OffMainThread() const
    {
        std::lock_guard lock(FLock);
        return FOffMainThread;
    }

    void SetAutoStart(bool value) override
    {
        Record("SetAutoStart", value, value ? "1" : "0");
        AutoStart = value;
    }
    int Volume() override
    {
        Read("Volume");
        return VolumeValue;
    }
    void SetVolume(int value) override
    {
        Record("SetVolume", value, std::to_string(value));
        VolumeValue = value;
    }
    void SetRate(double value) override
    {
        Record("SetRate", value, std::to_string(value));
        RateValue = value;
    }
    bool Mute() override
    {
        Read("Mute");
        return MuteValue;
    }
    void SetMute(bool value) override
    {
        Record("SetMute", value, value ? "1" : "0");
        MuteValue = value;
    }
    double CurrentPosition() override
    {
        Read("CurrentPosition");
        return Position;
    }
    void SetCurrentPosition(double seconds) override
    {
        Record("SetCurrentPosition", seconds, std::to_string(static_cast<int>(seconds)));
        Position = seconds;
    }
    void Play() override
    {
        Record("Play");
        State = EPlayState::Playing;
    }
    void Stop() override
    {
        Record("Stop");
        State = EPlayState::Stopped;
    }
    void Pause() override
    {
        Record("Pause");
        State = EPlayState::Paused;
    }
    void FastForward() override { Record("FastForward"); }
    void FastReverse() override { Record("FastReverse"); }
    void Next() override { Record("Next"); }
    void Previous() override { Record("Previous"); }
    /// Recorded as SetURL(path); the start goes to StartSeconds.
    void SetURL(const std::string &path, double startSeconds) override
    {
        {
            std::lock_guard lock(FLock);
            StartSeconds.push_back(startSeconds);
        }
        SetURL(path);
    }
    void SetURL(const std::string &path) override
    {
        std::string text;
        std::error_code ec;
        if (KeepCalls && std::filesystem::is_regular_file(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        Record("SetURL", path, path, std::move(text));
        State = EPlayState::Nothing;
        FLoadOutcome.clear();
        if (!FFailOnPath.empty() && path.find(FFailOnPath) != std::string::npos)
            throw std::runtime_error("Cannot open " + path);
        if (!FFailLoadOn.empty() && path.find(FFailLoadOn) != std::string::npos)
            FLoadOutcome = "Cannot play " + path + ": unrecognized file format";
    }
    EPlayState PlayState() override
    {
        Read("PlayState");
        return State;
    }
    void SetFocus() override { Record("SetFocus"); }
    void WhenLoaded(std::function<void(const std::string &error)> done) override
    {
        if (HoldLoads)
            FLoadWaiters.push_back(std::move(done));
        else
            done(FLoadOutcome);
    }
    void ShowText(const std::string &text) override
    {
        if (!KeepCalls)
            return;
        std::lock_guard lock(FLock);
        FShown.push_back(text);
    }

    double DurationValue = 0;
    std::vector<TTrack> TrackList;
    std::vector<std::string> Playlist;
    int PlaylistIndex = -1;

    // Not logged: the on-screen text after a seek reads it, and the call tables list commands.
    double Duration() override { return DurationValue; }
    std::vector<TTrack> Tracks() override
    {
        Read("Tracks");
        return TrackList;
    }
    void SelectTrack(bool subtitle, int64_t id) override
    {
        Record(subtitle ? "SelectSubtitle" : "SelectAudio", id, std::to_string(id));
        bool found = id == 0;
        for (TTrack &t : TrackList)
            if (t.IsSubtitle == subtitle) {
                found = found || t.Id == id;
                t.Selected = t.Id == id;
            }
        if (!found)
            throw std::runtime_error("no track " + std::to_string(id));
    }
    std::vector<std::string> PlaylistItems() override
    {
        Read("PlaylistItems");
        return Playlist;
    }
    int PlaylistPos() override
    {
        Read("PlaylistPos");
        return PlaylistIndex;
    }
    void SetPlaylistPos(int index) override
    {
        Record("SetPlaylistPos", index, std::to_string(index));
        if (index < 0 || index >= static_cast<int>(Playlist.size()))
            throw std::runtime_error("no playlist item " + std::to_string(index));
        PlaylistIndex = index;
        State = EPlayState::Playing;
    }

    // The queue edits act on Playlist as the real player's do on mpv's.
    void AddToPlaylist(const std::string &path, int at) override
    {
        Record("AddToPlaylist", at, path + " " + std::to_string(at));
        if (at < 0 || at > static_cast<int>(Playlist.size()))
            throw std::runtime_error("no playlist place " + std::to_string(at));
        Playlist.insert(Playlist.begin() + at, path);
        if (PlaylistIndex < 0)
            PlaylistIndex = 0;
        else if (at <= PlaylistIndex)
            ++PlaylistIndex;
    }
    void RemoveFromPlaylist(int index) override
    {
        Record("RemoveFromPlaylist", index, std::to_string(index));
        CheckItem(index);
        Playlist.erase(Playlist.begin() + index);
        if (index < PlaylistIndex || PlaylistIndex >= static_cast<int>(Playlist.size()))
            --PlaylistIndex;
    }
    void MovePlaylistItem(int from, int to) override
    {
        Record("MovePlaylistItem", from, std::to_string(from) + " " + std::to_string(to));
        CheckItem(from);
        CheckItem(to);
        const std::string item = Playlist[static_cast<std::size_t>(from)];
        Playlist.erase(Playlist.begin() + from);
        Playlist.insert(Playlist.begin() + to, item);
        if (PlaylistIndex == from)
            PlaylistIndex = to;
        else if (from < PlaylistIndex && to >= PlaylistIndex)
            --PlaylistIndex;
        else if (from > PlaylistIndex && to <= PlaylistIndex)
            ++PlaylistIndex;
    }
    void ClearPlaylist() override
    {
        Record("ClearPlaylist");
        if (PlaylistIndex < 0) {
            Playlist.clear();
            return;
        }
        Playlist = {Playlist[static_cast<std::size_t>(PlaylistIndex)]};
        PlaylistIndex = 0;
    }
    ERepeat RepeatValue = ERepeat::Off;
    ERepeat Repeat() override { return RepeatValue; }
    void SetRepeat(ERepeat value) override
    {
        Record("SetRepeat", static_cast<int>(value), std::to_string(static_cast<int>(value)));
        RepeatValue = value;
    }
    double RateValue = 1;
    double AudioDelayValue = 0;
    double SubDelayValue = 0;
    double Rate() override { return RateValue; }
    double AudioDelay() override { return AudioDelayValue; }
    void SetAudioDelay(double seconds) override
    {
        Record("SetAudioDelay", seconds, Number(seconds));
        AudioDelayValue = seconds;
    }
    double SubDelay() override { return SubDelayValue; }
    void SetSubDelay(double seconds) override
    {
        Record("SetSubDelay", seconds, Number(seconds));
        SubDelayValue = seconds;
    }
    void AddSubtitleFile(const std::string &path) override
    {
        Record("AddSubtitleFile", path, path);
    }
    TFailedRun FailedRunValue;
    TFailedRun FailedRun() override { return FailedRunValue; }
    /// Recorded as OpenStream(url); the load's outcome as for SetURL.
    void OpenStream(const std::string &url) override
    {
        Record("OpenStream", url, url);
        State = EPlayState::Nothing;
        FLoadOutcome.clear();
        if (!FFailLoadOn.empty() && url.find(FFailLoadOn) != std::string::npos)
            FLoadOutcome = "Cannot play " + url + ": loading failed";
    }
    void AddStreamToPlaylist(const std::string &url, int at) override
    {
        Record("AddStreamToPlaylist", at, url + " " + std::to_string(at));
        if (at < 0 || at > static_cast<int>(Playlist.size()))
            throw std::runtime_error("no playlist place " + std::to_string(at));
        Playlist.insert(Playlist.begin() + at, url);
        if (PlaylistIndex < 0)
            PlaylistIndex = 0;
        else if (at <= PlaylistIndex)
            ++PlaylistIndex;
    }
    std::string MediaTitleValue;
    std::string MediaTitle() override { return MediaTitleValue; }
    std::vector<TChapter> ChapterList;
    int ChapterIndex = -1;
    std::vector<TChapter> Chapters() override { return ChapterList; }
    int Chapter() override { return ChapterIndex; }
    void SetChapter(int index) override
    {
        Record("SetChapter", index, std::to_string(index));
        if (index < 0 || index >= static_cast<int>(ChapterList.size()))
            throw std::runtime_error("no chapter " + std::to_string(index));
        ChapterIndex = index;
    }

private:
    /// "1.5", "-0.3": as few digits as the value needs.
    static std::string Number(double value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }
    void CheckItem(int index) const
    {
        if (index < 0 || index >= static_cast<int>(Playlist.size()))
            throw std::runtime_error("no playlist item " + std::to_string(index));
    }
    void Read(const std::string &op)
    {
        CheckFailure(op);
        if (!KeepCalls)
            return;
        std::lock_guard lock(FLock);
        Log.push_back(op);
    }
    void Record(const std::string &op) { Record(op, 0, {}, {}, false); }
    template <typename T>
    void Record(const std::string &op, const T &value, std::string arg, std::string fileText = {},
                bool hasValue = true)
    {
        CheckFailure(op);
        TPlayerCall call{op, std::move(arg), false, std::move(fileText)};
        call.OnMainThread = std::this_thread::get_id() == FMainThread;
        if (FDelay.count() > 0)
            std::this_thread::sleep_for(FDelay);
        std::lock_guard lock(FLock);
        ++FCounts[op];
        if (!call.OnMainThread)
            ++FOffMainThread;
        if (!KeepCalls)
            return;
        std::ostringstream text;
        text << op;
        if (hasValue)
            text << '(' << value << ')';
        Log.push_back(text.str());
        FCalls.push_back(std::move(call));
    }
    void CheckFailure(const std::string &op) const
    {
        if (op == FailingOp)
            throw std::runtime_error("fake failure in " + op);
    }

    const std::thread::id FMainThread = std::this_thread::get_id();
    std::string FFailOnPath;
    std::string FFailLoadOn;
    std::string FLoadOutcome;
    std::vector<std::function<void(const std::string &)>> FLoadWaiters;
    std::vector<std::string> FShown;
    std::chrono::microseconds FDelay{0};
    mutable std::mutex FLock;
    std::vector<TPlayerCall> FCalls;
    std::map<std::string, long> FCounts;
    long FOffMainThread = 0;
};
