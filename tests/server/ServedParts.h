// The parts of the program that answer requests, over a temporary folder: settings, a recording
// player, the player routines, the hand-over to the main thread and the request handler. The
// sites of the tests that drive them over real HTTP add their files, their server and whatever
// else they drive.
#pragma once

#include "QtSupport.h"
#include "config/u_Settings.h"
#include "playback/u_Playback.h"
#include "support/TempDir.h"
#include "support/TestPlayer.h"
#include "web/u_MainThreadInvoker.h"
#include "web/u_RequestHandler.h"

struct TServedParts {
    TCoreAppFirst FApp;
    TTempDir FDir;
    TSettings FSettings{FDir.File("lumbrel.ini")};
    TTestPlayer FPlayer;
    TPlaybackController FController{FPlayer, [this]() -> const TSettings & { return FSettings; },
                                    FDir.File("lbpl.wpl")};
    TMainThreadInvoker FInvoker;
    TRequestHandler FHandler{FController, [this]() -> const TSettings & { return FSettings; }};
};
