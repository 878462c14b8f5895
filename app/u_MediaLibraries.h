// The player's and the thumbnailer's libraries, opened while the program starts rather than by
// the loader before main.
#pragma once

/// Opens libmpv and libffmpegthumbnailer (with the codec libraries they bring, some two hundred)
/// on a thread of its own. Their functions, which this program defines as calls into the opened
/// libraries, wait for it on first use. The loader opens one library at a time: call it once
/// the window's widgets have loaded what Qt loads for them, or their plugins wait for it.
void StartLoadingMediaLibraries();
