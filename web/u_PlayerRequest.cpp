// What one request asks of the player routines; see u_PlayerRequest.h.
#include "web/u_PlayerRequest.h"

#include "base/u_Text.h"
#include "playback/u_Commands.h"

#include <stdexcept>

// Builds a request as either a table command or a file to play, and carries it out later. The
// three makers only fill in fields; Run then branches on FPlay, executing the command at once or
// starting a play whose outcome arrives through a callback. Messages on the play's callback and on
// thrown failures pass through Hidden.
TPlayerRequest TPlayerRequest::Command(int32_t code)
{
    TPlayerRequest request;
    request.FCommand.Code = code;
    return request;
}

TPlayerRequest TPlayerRequest::Enqueue(std::string dir, const TSettings &settings,
                                       std::string shown)
{
    TPlayerRequest request;
    request.FCommand = TCommand{
        cmd::EnqueueDir, dir, TPlaybackController::VideoFilesOf(WithTrailingSlash(dir), settings)};
    // Moved last: the command and the file listing above still read `dir`.
    request.FPath = std::move(dir);
    request.FShown = std::move(shown);
    return request;
}

TPlayerRequest TPlayerRequest::PlayFile(std::string file, std::string shown, double startSeconds,
                                        TPlaybackController::EAgain again)
{
    TPlayerRequest request;
    request.FAgain = again;
    request.FStartSeconds = startSeconds;
    request.FPlay = true;
    request.FPath = std::move(file);
    request.FShown = std::move(shown);
    return request;
}

std::string TPlayerRequest::Hidden(const std::string &message) const
{
    // With FPath "/srv/v/a.avi" and FShown "v/a.avi", "cannot open /srv/v/a.avi" becomes "cannot
    // open v/a.avi".
    return FShown.empty() ? message : ReplaceAll(message, FPath, FShown);
}

void TPlayerRequest::Run(TPlaybackController &controller, const TDone &done) const
{
    try {
        if (!FPlay) {
            controller.Execute(FCommand);
            if (done)
                done({});
            return;
        }
        // The outcome may come after this request has gone: the callback keeps its own copies.
        controller.Play(
            FPath, FStartSeconds,
            [copy = *this, done](const std::string &error) {
                if (done)
                    done(copy.Hidden(error));
            },
            FAgain);
    } catch (const std::exception &e) {
        // With no shown name there is nothing to replace, and the bare rethrow keeps the
        // exception's own type.
        if (FShown.empty())
            throw;
        throw std::runtime_error(Hidden(e.what()));
    }
}
