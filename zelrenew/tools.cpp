#include "tools.h"

#include <string.h>

#include "renewal.h"
#include "runprog.h"

std::vector<std::string> loadArgs(const std::string &nss, const std::string &store, bool rehearse)
{
	std::vector<std::string> a = {R.zelLoad, "--nss-dir", nss, "--store", store, "--state-dir", R.stateDir};
	if (!R.conf.tokenPasswordFile.empty())
		a.insert(a.end(), {"--token-password-file", R.conf.tokenPasswordFile});
	a.insert(a.end(), {"--store-password-file", R.conf.storePasswordFile});
	if (!R.conf.caFile.empty())
		a.insert(a.end(), {"--ca-file", R.conf.caFile});
	if (!R.conf.host.empty())
		a.insert(a.end(), {"--host", R.conf.host});
	if (rehearse)
		a.push_back("--rehearse-only");
	else if (!R.conf.spool.empty())
		a.insert(a.end(), {"--spool", R.conf.spool});
	a.push_back(R.j.identity);
	return a;
}

std::vector<std::string> envWith(const std::string &hsmConf)
{
	std::vector<std::string> env = {kPath};
	if (!hsmConf.empty())
		env.push_back("SOFTHSM2_CONF=" + hsmConf);
	return env;
}

/* The real load; "" when it passed, else zel-load's line. */
std::string realLoad()
{
	rnRun run;
	int e = runProgram(loadArgs(R.nssDir, R.store, false), envWith(R.hsmConf), nullptr, &run);
	if (e)
		return R.zelLoad + ": " + strerror(e);
	if (run.status != 0) {
		std::string l = lastLineOf(run.err);
		return l.empty() ? "status " + std::to_string(run.status) : l;
	}
	return "";
}

int tokenJob(const std::string &nss, const std::string &hsmConf, bool change, rnTokenResult *res)
{
	rnTokenJob job;
	job.nssDir = nss;
	job.hsmConf = hsmConf;
	job.identity = R.j.identity;
	job.password = tokenPassword.set ? tokenPassword.text : nullptr;
	job.change = change;
	job.newCert = R.pair.chain[0];
	job.caCerts.assign(R.pair.chain.begin() + 1, R.pair.chain.end());
	return runTokenJob(job, res);
}

std::string tokenFailure(int code, const rnTokenResult &res)
{
	if (code == RN_TOKEN_BAD_PASSWORD)
		return "the token refused the password of " + R.conf.tokenPasswordFile;
	if (code == RN_TOKEN_NEEDS_PASSWORD)
		return "the token " + R.j.identity + " needs a password, and no token-password-file is in " + R.confPath;
	return res.why;
}

/* kvadm with the store password on its standard input. */
void kvadm(const std::string &store, std::vector<std::string> args, const std::string &what)
{
	std::vector<std::string> argv = {R.kvadm, "-s", store};
	argv.insert(argv.end(), args.begin(), args.end());
	std::string input = std::string(storePassword.text) + "\n";
	rnRun run;
	int e = runProgram(argv, {kPath}, &input, &run);
	explicit_bzero(&input[0], input.size());
	if (e)
		fail(what + ": " + R.kvadm + ": " + strerror(e));
	stopIfSignalled();
	if (run.status != 0) {
		std::string l = lastLineOf(run.err);
		if (l.find("password") != std::string::npos)
			fail("the key store refused the password of " + R.conf.storePasswordFile + ": " + l);
		fail(what + ": " + l);
	}
}
