// One line an identity, for people: words NAME=VALUE, as kvadm expiring
// prints them, outside text in quotes with its control bytes escaped. The
// serial is hex in a load record, but the store's listing is kvadm's
// output, so it is escaped too.
#include <stdio.h>

#include <textescape.h>

#include "report.h"

std::string quotedText(const std::string &s)
{
	std::string q = "\"";
	for (char c : s) {
		if (c == '"' || c == '\\')
			q += '\\';
		q += c;
	}
	return escapeControls(q.c_str(), q.size()) + "\"";
}

static std::string certWords(const char *prefix, const zsCertificate &c, long long now)
{
	std::string p = prefix;
	return " " + p + "serial=" + escapeControls(c.serial.c_str(), c.serial.size()) + " " + p + "subject=" + quotedText(c.subject) + " " + p +
	       "not_after=" + isoTime(c.notAfter) + " " + p + "days_left=" + std::to_string(daysUntil(c.notAfter, now));
}

void printLines(const std::vector<zsIdentity> &ids, long long now)
{
	for (const zsIdentity &i : ids) {
		std::string line = escapeControls(i.identity.c_str(), i.identity.size());
		const zsLoadRecord *r = i.record;
		if (r != nullptr && r->loaded)
			line += " loaded=" + isoTime(r->loadedAt) + " target=" + quotedText(r->target) + certWords("", r->cert, now);
		else
			line += " loaded=never";
		if (i.matchesStore)
			line += " store=same";
		else if (i.store == nullptr || !i.store->key)
			line += " store=none";
		else
			line += " store=drift";
		if (!i.matchesStore && i.store != nullptr && i.store->cert)
			line += certWords("store_", i.store->cert->cert, now);
		if (r != nullptr && r->attempted) {
			line += std::string(" last_attempt=") + (r->attemptOk ? "ok" : "failed") + " last_attempt_at=" +
			        isoTime(r->attemptAt);
			if (!r->attemptOk)
				line += " last_failure=" + quotedText(r->attemptLine);
		}
		printf("%s\n", line.c_str());
	}
}
