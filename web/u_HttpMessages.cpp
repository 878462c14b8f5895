// The handler's request and answer; see u_HttpMessages.h.
#include "web/u_HttpMessages.h"

#include "base/u_Text.h"
#include "web/u_HttpLater.h"

// Looks up request fields by a linear scan that returns the first match, as a pointer into the
// request that lasts only while the fields are unchanged, and builds simple answers.
const std::string *THttpRequest::Header(std::string_view name) const
{
    for (const auto &[key, value] : Headers)
        if (SameText(key, name))
            return &value;
    return nullptr;
}

const std::string *THttpRequest::Argument(std::string_view name) const
{
    for (const auto &[key, value] : Arguments)
        if (key == name)
            return &value;
    return nullptr;
}

void THttpResponse::AnswerAfter(std::function<void()> routine)
{
    // Copied now, so later changes to this response do not reach the client.
    THttpResponse answer{Status, ContentType, Body, {}, Headers};
    MainThreadLater = [routine = std::move(routine),
                       answer = std::move(answer)](const THttpLater &later) mutable {
        routine();
        later.Complete(std::move(answer));
    };
}

THttpResponse PlainAnswer(int status, std::string text)
{
    return THttpResponse{status, "text/plain; charset=utf-8", std::move(text), {}, {}};
}
