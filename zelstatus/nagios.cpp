// The monitoring-plugin line: "ZEL STATE - text | perfdata", one line, and
// the status 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#include <stdio.h>

#include <algorithm>

#include <textescape.h>

#include "report.h"

namespace {

const char *const kStates[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// Outside text in the plugin's line: no control byte, and no '|', which
// would begin the performance data.
std::string pluginText(const std::string &s)
{
	std::string out;
	for (unsigned char c : s) {
		char esc[TEXTESCAPE_BYTE_LEN + 1] = {0};
		if (isControlByte(c) || c == '|') {
			escapeControlByte(c, esc);
			out.append(esc, TEXTESCAPE_BYTE_LEN);
		} else {
			out += (char)c;
		}
	}
	return out;
}

// A performance-data label: in single quotes, a quote in it doubled.
std::string perfLabel(const std::string &s)
{
	std::string out = "'";
	for (char c : pluginText(s)) {
		if (c == '\'')
			out += '\'';
		out += c;
	}
	return out + "'";
}

} // namespace

int printNagiosUnknown(const std::string &why)
{
	printf("ZEL UNKNOWN - %s\n", pluginText(why).c_str());
	return 3;
}

int printNagios(const std::vector<zsIdentity> &ids, const zsThresholds &t, long long now)
{
	int worst = 0;
	std::vector<std::string> problems;
	std::string perf;
	const zsIdentity *nearest = nullptr;
	for (const zsIdentity &i : ids) {
		int state = 0;
		std::vector<std::string> why;
		const zsLoadRecord *r = i.record;
		if (i.current != nullptr) {
			long long days = daysUntil(i.current->notAfter, now);
			if (i.current->notAfter <= now) {
				state = 2;
				why.push_back("its certificate ended " + isoTime(i.current->notAfter));
			} else if (days < t.crit || days < t.warn) {
				state = days < t.crit ? 2 : 1;
				why.push_back("its certificate ends in " + std::to_string(days) + (days == 1 ? " day" : " days"));
			}
			perf += (perf.empty() ? "" : " ") + perfLabel(i.identity) + "=" + std::to_string(days) + ";" +
			        std::to_string(t.warn) + ":;" + std::to_string(t.crit) + ":";
			if (nearest == nullptr || i.current->notAfter < nearest->current->notAfter)
				nearest = &i;
		}
		if (!i.matchesStore) {
			state = std::max(state, 1);
			if (r == nullptr || !r->loaded)
				why.push_back("never loaded");
			else if (i.store == nullptr || !i.store->key)
				why.push_back("the store holds no key for it");
			else
				why.push_back("drift: the store holds another certificate than the one loaded");
		}
		if (r != nullptr && r->attempted && !r->attemptOk) {
			state = std::max(state, 1);
			why.push_back("the last load failed at " + isoTime(r->attemptAt) + ": " + r->attemptLine);
		}
		if (state > 0) {
			std::string text = i.identity + ": ";
			for (size_t n = 0; n < why.size(); n++)
				text += (n == 0 ? "" : ", ") + why[n];
			problems.push_back(text);
		}
		worst = std::max(worst, state);
	}
	std::string text;
	if (worst == 0) {
		text = std::to_string(ids.size()) + (ids.size() == 1 ? " identity" : " identities") + " loaded as the store holds";
		if (nearest != nullptr) {
			long long days = daysUntil(nearest->current->notAfter, now);
			text += ", the nearest end in " + std::to_string(days) + (days == 1 ? " day" : " days") + " (" +
			        nearest->identity + ")";
		}
	} else {
		for (size_t n = 0; n < problems.size(); n++)
			text += (n == 0 ? "" : "; ") + problems[n];
	}
	printf("ZEL %s - %s%s%s\n", kStates[worst], pluginText(text).c_str(), perf.empty() ? "" : " | ", perf.c_str());
	return worst;
}
