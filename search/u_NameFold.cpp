// Names as searches compare them.
#include "search/u_NameFold.h"

#include <QString>

std::string FoldName(std::string_view utf8)
{
    const QString decomposed = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
                                   .normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (!c.isMark())
            kept.append(c);
    return kept.toCaseFolded().toStdString();
}

std::string WordsOf(std::string_view folded)
{
    const QString text = QString::fromUtf8(folded.data(), static_cast<qsizetype>(folded.size()));
    QString words(2, QLatin1Char(' '));
    words.reserve(text.size() * 2 + 2);
    bool gap = true;
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c.isSurrogate()) {
            words.append(c);
            gap = false;
        } else if (!gap) {
            words.append(QLatin1String("  "));
            gap = true;
        }
    }
    return words.toStdString();
}

std::size_t CharCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}
