#include "realload.h"

#include <ctype.h>
#include <time.h>

#include <fail.h>
#include <loadrecord.h>

#include "loader.h"

namespace {

/* Where a failed real load is recorded: set once the options and the state
 * folder are read, never for a rehearsal only. */
int recordFd = -1;
std::string recordIdentity;

void recordFailure(const std::string &line)
{
	std::string why;
	if (writeLoadFailure(recordFd, recordIdentity, (long long)time(nullptr), line, &why) != 0)
		failSay("load record %s: %s", loadRecordName(recordIdentity).c_str(), why.c_str());
}

/* The key_id of the key privpush handed over: the "id" of the last key
 * it listed, "\tid = 0x.. 0x.." in its listing. Empty when it shows none. */
std::string handedKeyId(const std::string &listing)
{
	size_t key = listing.rfind("Key #");
	if (key == std::string::npos)
		return "";
	size_t at = listing.find("\tid = ", key);
	if (at == std::string::npos)
		return "";
	size_t end = listing.find('\n', at);
	std::string values = listing.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
	std::string hex;
	for (size_t i = 0; (i = values.find("0x", i)) != std::string::npos; i += 2) {
		size_t j = i + 2;
		std::string byte;
		while (j < values.size() && isxdigit((unsigned char)values[j]))
			byte += char(tolower((unsigned char)values[j++]));
		if (byte.empty() || byte.size() > 2)
			return "";
		hex += (byte.size() == 1 ? "0" : "") + byte;
	}
	return hex;
}

void recordSuccess(const zlRun &r)
{
	loadSuccess s;
	s.time = (long long)time(nullptr);
	s.target = r.target;
	s.rehearsal = r.verdict;
	s.keyId = handedKeyId(r.keyOut);
	std::string why;
	if (loadCertFactsFromPem(r.chainOut, &s.certificate, &why) != 0)
		failExit(1, "load: the pair is loaded, but chainpush's certificate cannot be recorded: %s", why.c_str());
	failOnExitLine(nullptr);
	if (writeLoadSuccess(recordFd, recordIdentity, s, &why) != 0)
		failExit(1, "load: the pair is loaded, but not its load record %s: %s", loadRecordName(recordIdentity).c_str(),
		    why.c_str());
}

} // namespace

void recordFailuresIn(int fd, const std::string &identity)
{
	recordFd = fd;
	recordIdentity = identity;
	failOnExitLine(recordFailure);
}

void loadForReal(zlRun &r)
{
	r.chainOut = runLoader(r, "load", chainLoader(r), false);
	r.keyOut = runLoader(r, "load", keyLoader(r), false);
	recordSuccess(r);
}
