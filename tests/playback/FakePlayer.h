// A player that records every operation, for tests of the player routines.
#pragma once

#include "playback/u_Player.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Stands in for a player without playing anything. Each operation goes through Record first, which
// either throws because the operation's name equals FailOn or appends its text to Calls; after
// that, the setters change the plain fields and the getters answer from them. A test can therefore
// preset the fields, run a routine, and compare Calls with the expected sequence.
class TFakePlayer : public IPlayer
{
public:
    /// Every call in order, reads too: "Volume", "SetVolume(60)", "SetURL(/v/a.avi)", ...
    std::vector<std::string> Calls;
    /// A call whose name (the text before "(") equals this throws instead of acting.
    std::string FailOn;

    double Position = 0;
    int VolumeValue = 100;
    bool MuteValue = false;
    int State = 0;
    bool AutoStart = true;

    void SetAutoStart(bool value) override
    {
        Record("SetAutoStart", value);
        AutoStart = value;
    }
    int Volume() override
    {
        Record("Volume");
        return VolumeValue;
    }
    void SetVolume(int value) override
    {
        Record("SetVolume", value);
        VolumeValue = value;
    }
    void SetRate(double value) override { Record("SetRate", value); }
    bool Mute() override
    {
        Record("Mute");
        return MuteValue;
    }
    void SetMute(bool value) override
    {
        Record("SetMute", value);
        MuteValue = value;
    }
    double CurrentPosition() override
    {
        Record("CurrentPosition");
        return Position;
    }
    void SetCurrentPosition(double seconds) override
    {
        Record("SetCurrentPosition", seconds);
        Position = seconds;
    }
    void Play() override
    {
        Record("Play");
        State = psPlaying;
    }
    void Stop() override
    {
        Record("Stop");
        State = 1;
    }
    void Pause() override
    {
        Record("Pause");
        State = 2;
    }
    void FastForward() override { Record("FastForward"); }
    void FastReverse() override { Record("FastReverse"); }
    void Next() override { Record("Next"); }
    void Previous() override { Record("Previous"); }
    void SetURL(const std::string &path) override
    {
        Record("SetURL", path);
        State = 0;
    }
    int PlayState() override
    {
        Record("PlayState");
        return State;
    }
    void SetFocus() override { Record("SetFocus"); }

    /// The calls after the first `skip`, and forgets them all.
    std::vector<std::string> Take(std::size_t skip = 0)
    {
        // The min keeps the start inside the vector: with 3 calls and a skip of 5 the result is
        // empty. The skipped calls are forgotten too.
        std::vector<std::string> rest(Calls.begin() + std::min(skip, Calls.size()), Calls.end());
        Calls.clear();
        return rest;
    }

private:
    // Throws before the append, so a failed call leaves no trace in Calls and its caller changes
    // no field.
    void Record(const std::string &name)
    {
        if (name == FailOn)
            throw std::runtime_error("fake failure in " + name);
        Calls.push_back(name);
    }
    // FailOn is compared with the bare name, so "SetVolume" fails for whatever value is passed.
    // The value is written with the stream's defaults: true gives "SetMute(1)", 1.5 gives
    // "SetRate(1.5)".
    template <typename T> void Record(const std::string &name, const T &value)
    {
        if (name == FailOn)
            throw std::runtime_error("fake failure in " + name);
        std::ostringstream text;
        text << name << '(' << value << ')';
        Calls.push_back(text.str());
    }
};
