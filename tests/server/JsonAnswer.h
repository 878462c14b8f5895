// Reading a JSON answer back in the tests: Qt's parser must take it whole, and its text must be
// what Qt writes for the parsed document, so that members stay in the order of their names and
// numbers and strings keep the form the remote has always read.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <string>

/// The object that `body` holds; a failure when it is no valid JSON object or is not written as
/// Qt would write it.
inline QJsonObject ParsedAnswer(const std::string &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " at " << error.offset << ": " << body;
    EXPECT_TRUE(doc.isObject()) << body;
    if (error.error == QJsonParseError::NoError) {
        EXPECT_EQ(body, doc.toJson(QJsonDocument::Compact).toStdString());
    }
    return doc.object();
}
