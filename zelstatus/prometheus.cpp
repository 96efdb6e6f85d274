// Prometheus's text exposition format, as node_exporter's textfile
// collector reads it: every family with its HELP and TYPE, timestamps as
// Unix seconds in metrics whose names end in _timestamp_seconds, label
// values in UTF-8 with \\, \" and \n escaped.
#include <stdio.h>

#include "report.h"

namespace {

// The length of the valid UTF-8 sequence at S[AT], or 0.
size_t utf8Length(const std::string &s, size_t at)
{
	unsigned char c = (unsigned char)s[at];
	size_t n;
	unsigned v, min;
	if (c < 0x80)
		return 1;
	if (c >= 0xc2 && c <= 0xdf)
		n = 2, v = c & 0x1f, min = 0x80;
	else if (c >= 0xe0 && c <= 0xef)
		n = 3, v = c & 0x0f, min = 0x800;
	else if (c >= 0xf0 && c <= 0xf4)
		n = 4, v = c & 0x07, min = 0x10000;
	else
		return 0;
	if (at + n > s.size())
		return 0;
	for (size_t k = 1; k < n; k++) {
		unsigned char d = (unsigned char)s[at + k];
		if ((d & 0xc0) != 0x80)
			return 0;
		v = (v << 6) | (d & 0x3f);
	}
	return v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff) ? 0 : n;
}

// A label value: the format takes UTF-8 alone, so a byte that is not part
// of it becomes U+FFFD.
std::string labelValue(const std::string &s)
{
	std::string out = "\"";
	for (size_t at = 0; at < s.size();) {
		size_t n = utf8Length(s, at);
		if (n == 0) {
			out += "\xef\xbf\xbd";
			at++;
		} else if (s[at] == '\\' || s[at] == '"') {
			out += '\\';
			out += s[at++];
		} else if (s[at] == '\n') {
			out += "\\n";
			at++;
		} else {
			out.append(s, at, n);
			at += n;
		}
	}
	return out + "\"";
}

struct family {
	const char *name, *help;
};

void head(const family &f)
{
	printf("# HELP %s %s\n# TYPE %s gauge\n", f.name, f.help, f.name);
}

std::string identityLabels(const zsIdentity &i)
{
	return "realm=" + labelValue(i.realm) + ",user=" + labelValue(i.user);
}

const family notAfter = {"zel_certificate_not_after_timestamp_seconds",
    "When a certificate in the key store ends (its notAfter), in Unix seconds."};
const family notBefore = {"zel_certificate_not_before_timestamp_seconds",
    "When a certificate in the key store begins (its notBefore), in Unix seconds."};
const family loadedNotAfter = {"zel_load_certificate_not_after_timestamp_seconds",
    "When the certificate last loaded for an identity ends, in Unix seconds."};
const family success = {"zel_load_success_timestamp_seconds",
    "When the last successful load of an identity ended, in Unix seconds."};
const family attempt = {"zel_load_attempt_timestamp_seconds",
    "When the last load of an identity was attempted, in Unix seconds."};
const family attemptOk = {"zel_load_last_attempt_ok", "Whether the last load of an identity succeeded (1) or failed (0)."};
const family matches = {"zel_load_matches_store",
    "Whether what was loaded last for an identity is what the key store holds now (1), or not (0)."};

} // namespace

void printPrometheus(const zsStoreView &view, const std::vector<zsIdentity> &ids)
{
	const family *perCert[] = {&notAfter, &notBefore};
	for (const family *f : perCert) {
		head(*f);
		for (const zsStoredCertificate &c : view.certificates)
			printf("%s{realm=%s,user=%s,key=\"%lld\",subject=%s,serial=%s} %lld\n", f->name, labelValue(c.realm).c_str(),
			    labelValue(c.user).c_str(), c.key, labelValue(c.cert.subject).c_str(), labelValue(c.cert.serial).c_str(),
			    f == &notAfter ? c.cert.notAfter : c.cert.notBefore);
	}
	head(loadedNotAfter);
	for (const zsIdentity &i : ids)
		if (i.record != nullptr && i.record->loaded)
			printf("%s{%s,subject=%s,serial=%s} %lld\n", loadedNotAfter.name, identityLabels(i).c_str(),
			    labelValue(i.record->cert.subject).c_str(), labelValue(i.record->cert.serial).c_str(),
			    i.record->cert.notAfter);
	head(success);
	for (const zsIdentity &i : ids)
		if (i.record != nullptr && i.record->loaded)
			printf("%s{%s} %lld\n", success.name, identityLabels(i).c_str(), i.record->loadedAt);
	head(attempt);
	for (const zsIdentity &i : ids)
		if (i.record != nullptr && i.record->attempted)
			printf("%s{%s} %lld\n", attempt.name, identityLabels(i).c_str(), i.record->attemptAt);
	head(attemptOk);
	for (const zsIdentity &i : ids)
		if (i.record != nullptr && i.record->attempted)
			printf("%s{%s} %d\n", attemptOk.name, identityLabels(i).c_str(), i.record->attemptOk ? 1 : 0);
	head(matches);
	for (const zsIdentity &i : ids)
		printf("%s{%s} %d\n", matches.name, identityLabels(i).c_str(), i.matchesStore ? 1 : 0);
}
