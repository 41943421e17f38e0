#pragma once

/// The window tests over an in-memory screen and a recording link, run by the window test
/// executable on its own X server once the end-to-end tests are done; Qt Test's status.
int runWindowFramesTests(int argc, char** argv);
