// The names of the mpv properties the player follows and sets, each written once.
#pragma once

namespace mpvprop
{
// Gives the mpv property names compile-time constants, so the code that observes, sets or reads a
// property shares one spelling. A mistyped constant fails to compile, while a mistyped string
// would fail only when mpv is asked. Every further name in this declaration needs its own
// asterisk.
inline constexpr const char *TimePos = "time-pos", *Duration = "duration", *Pause = "pause",
                            *Volume = "volume", *Mute = "mute", *IdleActive = "idle-active",
                            *EofReached = "eof-reached", *Speed = "speed", *Path = "path",
                            *PlaylistPos = "playlist-pos", *PlaylistCount = "playlist-count",
                            *Playlist = "playlist", *TrackList = "track-list",
                            *ChapterList = "chapter-list", *AudioTrack = "aid",
                            *SubtitleTrack = "sid", *Chapter = "chapter",
                            *AudioDelay = "audio-delay", *SubDelay = "sub-delay",
                            *LoopFile = "loop-file", *LoopPlaylist = "loop-playlist",
                            *MediaTitle = "media-title", *FileName = "filename";
} // namespace mpvprop
