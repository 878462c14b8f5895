// The remote's route that plays a link: POST /api/open with {"url": ..., "mode": ...}. The body
// and the link are checked on the request's thread; the command routine plays it on the main
// thread.
#include "base/u_StreamUrl.h"
#include "web/u_ApiCommon.h"
#include "web/u_ApiHandler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

using namespace api;

// Everything that can be refused by looking at the body is refused here with 400, before an action
// exists, so a bad request leaves the player alone.
TApiHandler::TAction TApiHandler::PostOpen(std::string_view, const THttpRequest &request)
{
    // Checked before parsing, so that an overlong body is told its limit rather than called bad
    // JSON.
    if (request.BodyTooLarge)
        throw TApiError(400,
                        "A link is at most " + std::to_string(MaxStreamUrl / 1024) + " KiB long");
    QJsonParseError error{};
    const QJsonDocument body =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.Body), &error);
    if (error.error != QJsonParseError::NoError || !body.isObject())
        throw TApiError(400, "A link is sent as {\"url\": \"...\", \"mode\": \"replace\"}");
    const QJsonValue url = body.object().value("url");
    if (!url.isString())
        throw TApiError(400, "The request names no link (\"url\")");
    const QJsonValue mode = body.object().value("mode");
    // Only a missing mode means replace. A mode that is no string, such as 5 or null, becomes an
    // empty word and is refused below.
    const QString word = mode.isUndefined() ? QStringLiteral("replace") : mode.toString();
    using EOpenAt = TPlaybackController::EOpenAt;
    const EOpenAt at = word == "replace" ? EOpenAt::Replace
                       : word == "next"  ? EOpenAt::Next
                       : word == "end"   ? EOpenAt::End
                                         : throw TApiError(400, "A link opens with mode "
                                                                  "replace, next or end");
    std::string link = url.toString().toStdString();
    if (const std::string refusal = StreamUrlRefusal(link); !refusal.empty())
        throw TApiError(400, refusal);
    TPlaybackController &controller = FController;
    // Replacing starts the link at once, so the answer waits for done, which brings the player's
    // message or an empty one. Next and end are finished as soon as OpenStream returns, so they
    // use a plain action.
    if (at == EOpenAt::Replace)
        return TAction::Waiting([&controller, link = std::move(link)](TAction::TDone done) {
            controller.OpenStream(link, EOpenAt::Replace, done);
        });
    return [&controller, link = std::move(link), at] { controller.OpenStream(link, at); };
}
