// zel-status: what each identity has loaded, since when, when it ends, and
// whether the key store still holds it; for people, for scripts (JSON), for
// Prometheus and for a monitoring plugin (check_zel). It needs no password.
#include <errno.h>
#include <getopt.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fail.h>
#include <procguard.h>
#include <statedir.h>
#include <strtonum.h>

#include "child.h"
#include "outfile.h"
#include "report.h"
#include "status.h"

namespace {

const char kUsage[] =
    "usage: zel-status [--store FILE] [--state-dir DIR] [--json | --prometheus] [--output FILE] [IDENTITY...]\n"
    "       zel-status --nagios [-w DAYS] [-c DAYS] [-t SECONDS] [--store FILE] [--state-dir DIR] [IDENTITY...]\n";

enum mode { LINES, JSON, PROMETHEUS, NAGIOS };

mode chosen = LINES;

// A failure: one line on standard error and status 1, or as the plugin
// says it, UNKNOWN on standard output and status 3. Either way a report
// begun into --output's file is dropped (a wipe registered in main).
[[noreturn]] void fail(const std::string &why)
{
	if (chosen == NAGIOS)
		failLeave(printNagiosUnknown(why));
	failExit(1, "%s", why.c_str());
}

long long number(const char *text, const char *what, long long min, long long max)
{
	const char *errstr = nullptr;
	long long v = strtonum(text, min, max, &errstr);
	if (errstr != nullptr)
		fail(std::string("bad ") + what + " \"" + text + "\" (" + std::to_string(min) + " to " + std::to_string(max) +
		     ")");
	return v;
}

// Made before the alarm is set: the handler only writes it.
char timedOutLine[64];
size_t timedOutLength = 0;

// The plugin must answer within its time: a store that does not open in
// time is UNKNOWN, and kvadm does not linger.
void timedOut(int)
{
	killRunningChild();
	ssize_t rc = write(1, timedOutLine, timedOutLength);
	(void)rc;
	_exit(3);
}

} // namespace

int main(int argc, char **argv)
{
	failProgram("zel-status");
	if (procguard_stdfds() != 0)
		return 1;
	failAtExit(abandonOutputFile);
	// The plugin's name says its mode: monitoring runs check_zel with
	// the plugin's options alone.
	std::string self = argv[0] != nullptr ? argv[0] : "zel-status";
	if (self.substr(self.rfind('/') == std::string::npos ? 0 : self.rfind('/') + 1) == "check_zel")
		chosen = NAGIOS;
	const char *store = nullptr;
	const char *stateDir = ZEL_STATE_DIR_DEFAULT;
	zsThresholds limits = {30, 7};
	long long timeout = 10;
	enum { STORE = 256, STATE_DIR, JSON_OPT, PROM_OPT, NAGIOS_OPT, OUTPUT };
	const char *output = nullptr;
	static const struct option longopts[] = {
	    {"store", required_argument, nullptr, STORE},
	    {"state-dir", required_argument, nullptr, STATE_DIR},
	    {"json", no_argument, nullptr, JSON_OPT},
	    {"prometheus", no_argument, nullptr, PROM_OPT},
	    {"nagios", no_argument, nullptr, NAGIOS_OPT},
	    {"output", required_argument, nullptr, OUTPUT},
	    {"warning", required_argument, nullptr, 'w'},
	    {"critical", required_argument, nullptr, 'c'},
	    {"timeout", required_argument, nullptr, 't'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {nullptr, 0, nullptr, 0},
	};
	// Modes are known before the values: a bad -w of the plugin is UNKNOWN.
	for (int k = 1; k < argc && strcmp(argv[k], "--") != 0; k++)
		if (strcmp(argv[k], "--nagios") == 0)
			chosen = NAGIOS;
	const char *warnText = nullptr, *critText = nullptr, *timeoutText = nullptr;
	int modes = 0;
	opterr = 0;
	int c;
	while ((c = getopt_long(argc, argv, "+:w:c:t:hV", longopts, nullptr)) != -1) {
		switch (c) {
		case STORE:
			store = optarg;
			break;
		case STATE_DIR:
			stateDir = optarg;
			break;
		case JSON_OPT:
			chosen = JSON, modes++;
			break;
		case PROM_OPT:
			chosen = PROMETHEUS, modes++;
			break;
		case NAGIOS_OPT:
			chosen = NAGIOS, modes++;
			break;
		case OUTPUT:
			output = optarg;
			break;
		case 'w':
			warnText = optarg;
			break;
		case 'c':
			critText = optarg;
			break;
		case 't':
			timeoutText = optarg;
			break;
		case 'h':
			printf("%s", kUsage);
			return 0;
		case 'V':
			printf("zel-status %s\n", ZEL_VERSION);
			return 0;
		case ':':
			fail(std::string(argv[optind - 1]) + ": a value is needed");
		default:
			if (optopt)
				fail(std::string("-") + (char)optopt + ": no such option");
			fail(std::string(argv[optind - 1]) + ": no such option");
		}
	}
	if (modes > 1)
		fail("one of --json, --prometheus and --nagios");
	if ((warnText || critText || timeoutText) && chosen != NAGIOS)
		fail("-w, -c and -t are the plugin's (--nagios)");
	if (warnText)
		limits.warn = number(warnText, "number of days", 0, 36500);
	if (critText)
		limits.crit = number(critText, "number of days", 0, 36500);
	if (limits.crit > limits.warn)
		fail("-c " + std::to_string(limits.crit) + " is past -w " + std::to_string(limits.warn) +
		     ": the critical period lies within the warning one");
	if (output != nullptr && chosen == NAGIOS)
		fail("--output: the plugin's line is for standard output");
	if (timeoutText)
		timeout = number(timeoutText, "timeout", 1, 3600);
	if (chosen == NAGIOS) {
		int n = snprintf(timedOutLine, sizeof timedOutLine, "ZEL UNKNOWN - no answer from the store within %lld s (-t)\n", timeout);
		timedOutLength = n > 0 ? size_t(n) : 0;
		signal(SIGALRM, timedOut);
		alarm((unsigned)timeout);
	}

	zsStoreView view;
	std::string why;
	if (readStoreView(store, &view, &why) != 0)
		fail(why);
	std::vector<zsLoadRecord> records;
	std::vector<std::string> problems;
	if (readLoadRecords(stateDir, &records, &problems, &why) != 0)
		fail(std::string(stateDir) + ": " + why);
	std::vector<zsIdentity> all = joinIdentities(view, records);
	std::vector<zsIdentity> ids;
	if (optind == argc) {
		ids = all;
	} else {
		for (int k = optind; k < argc; k++) {
			bool found = false;
			for (const zsIdentity &i : all)
				if (i.identity == argv[k]) {
					ids.push_back(i);
					found = true;
				}
			if (!found)
				fail(std::string("no identity ") + argv[k] + " in the store or the load records");
		}
	}
	long long now = (long long)time(nullptr);
	if (chosen == NAGIOS) {
		if (!problems.empty())
			fail(std::string(stateDir) + "/" + problems[0]);
		if (ids.empty())
			fail("no identity in the store or the load records");
		int status = printNagios(ids, limits, now);
		return fflush(stdout) == 0 ? status : 3;
	}
	// Only once the report is whole does it replace the file: a failure
	// leaves the old one, whose age shows that it is stale.
	if (output != nullptr) {
		if (!problems.empty())
			fail(std::string(stateDir) + "/" + problems[0]);
		if (beginOutputFile(output, &why) != 0)
			fail(why);
	}
	if (chosen == JSON)
		printJson(view, ids, now);
	else if (chosen == PROMETHEUS)
		printPrometheus(view, ids);
	else if (ids.empty())
		printf("no identity in the store or the load records\n");
	else
		printLines(ids, now);
	if (output != nullptr) {
		if (commitOutputFile(output, &why) != 0)
			fail(why);
	} else if (fflush(stdout) != 0 || ferror(stdout)) {
		fail(std::string("cannot write to standard output: ") + strerror(errno));
	}
	for (const std::string &p : problems)
		failSay("%s/%s", stateDir, p.c_str());
	return problems.empty() ? 0 : 1;
}
