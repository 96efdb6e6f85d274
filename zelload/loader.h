/*
 * One run of a loader, chainpush or privpush, under zelemu or into the
 * real target: it asks for its password on its own terminal and zel-load
 * answers there (child.h), then its step line, or the failure that ends
 * the run, says whether the password was the trouble.
 */
#ifndef ZELLOAD_LOADER_H
#define ZELLOAD_LOADER_H

#include <string>

#include "run.h"

/* One loader and the password it asks for. */
struct zlLoader {
	const char *name;
	const std::string *path;
	const zlChildSetup *setup;
	const zlSecret *password;
	const char *passwordKind; /* "token" or "store" */
	const std::string *passwordFile;
};

zlLoader chainLoader(const zlRun &r);
zlLoader keyLoader(const zlRun &r);

/*
 * Runs L for step PHASE ("rehearsal" or "load"): EMULATED under zelemu
 * in the rehearsal's spool, else into r.target. Says the step's line and
 * returns the loader's output; a failure ends the run.
 */
std::string runLoader(const zlRun &r, const char *phase, const zlLoader &l, bool emulated);

#endif
