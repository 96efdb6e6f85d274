// The support for running the built programs as a user meets them, in
// one include: as subprocesses (runner.h), in the background
// (background.h), on a pseudo-terminal (pty.h), in temporary folders
// (tempdir.h), with files (files.h), bytes made readable (quoting.h),
// the seed of a randomised test (seed.h) and the secure heap's mapping
// (securearena.h).
#ifndef ZELTEST_PROC_H
#define ZELTEST_PROC_H

#include "background.h"
#include "files.h"
#include "pty.h"
#include "quoting.h"
#include "runner.h"
#include "securearena.h"
#include "seed.h"
#include "tempdir.h"

#endif
