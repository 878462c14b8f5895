// Names as searches compare them: the same folding for what is indexed and what is asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// `utf8` decomposed (NFKD), its combining marks taken off and its case folded: "Été" and "ete"
/// fold alike, as do "ﬁ" and "fi". Bytes that are no UTF-8 fold as Qt reads them (U+FFFD).
[[nodiscard]] std::string FoldName(std::string_view utf8);

/// A folded name's words, each after two blanks: "the.office s01" gives "  the  office  s01", so
/// that "  off" in it is a word that starts so, and even a word of one letter ("  o") is three
/// characters, as a trigram query needs. A run of characters that are no letter or digit counts
/// as one gap between words.
[[nodiscard]] std::string WordsOf(std::string_view folded);

/// The number of characters (code points) of UTF-8 text.
[[nodiscard]] std::size_t CharCount(std::string_view utf8);
