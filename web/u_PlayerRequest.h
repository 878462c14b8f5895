// What one request asks of the player routines: made ready on the request's thread, carried out
// on the main thread. The frameset's links and the remote's POSTs hand over through it alike.
#pragma once

#include "playback/u_Playback.h"

#include <functional>
#include <string>

class TSettings;

class TPlayerRequest
{
public:
    using TDone = std::function<void(const std::string &error)>;

    /// Asks nothing.
    TPlayerRequest() = default;
    /// Command `code` of the command table, other than the enqueue.
    [[nodiscard]] static TPlayerRequest Command(int32_t code);
    /// Enqueues directory `dir`. Its video files are listed here, on the calling thread, so that
    /// a slow disk does not hold up the main thread.
    [[nodiscard]] static TPlayerRequest Enqueue(std::string dir, const TSettings &settings,
                                                std::string shown = {});
    /// Plays file `file`; when it is loaded, as `again` says (see TPlaybackController::Play).
    [[nodiscard]] static TPlayerRequest
    PlayFile(std::string file, std::string shown = {}, double startSeconds = 0,
             TPlaybackController::EAgain again = TPlaybackController::EAgain::Toggle);
    // `shown` (when not empty) names the file or directory in messages instead of its path on
    // the host, which a client never learns.

    explicit operator bool() const { return FPlay || FCommand.Code != 0; }
    /// True for a file to play: its outcome comes when the file has opened or failed.
    [[nodiscard]] bool Waits() const { return FPlay; }

    /// Carries it out on the main thread. `done` (may be empty) gets the outcome, empty or the
    /// player's message: for a file once it has opened or failed, for the others at once. A
    /// failure found before that is thrown as std::runtime_error, and `done` is not called.
    void Run(TPlaybackController &controller, const TDone &done = {}) const;

private:
    [[nodiscard]] std::string Hidden(const std::string &message) const;

    bool FPlay = false;
    TCommand FCommand;
    std::string FPath; ///< the file to play, or the directory to enqueue
    std::string FShown;
    /// Where a file to play starts, in seconds; 0: at its start.
    double FStartSeconds = 0;
    TPlaybackController::EAgain FAgain = TPlaybackController::EAgain::Toggle;
};
