// What the main window needs of its HTTP server: a port, start, stop and the server's own state.
// The program hands it the real server; tests hand it a fake.
#pragma once

class IServerControl
{
public:
    virtual ~IServerControl() = default;

    /// The port that the next Start listens on; no effect while active.
    virtual void SetPort(int port) = 0;
    /// Starts listening; throws std::runtime_error with the server's message on failure, and the
    /// server then stays inactive.
    virtual void Start() = 0;
    /// Stops listening and ends the open connections; throws std::runtime_error on failure.
    virtual void Stop() = 0;
    [[nodiscard]] virtual bool Active() const = 0;
};
