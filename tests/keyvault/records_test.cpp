// kvadm with a chain of certificates made at run time: what list tells of
// each certificate, PKCS #12 friendly names as labels, relabel, export,
// and prompts that say whose password they ask for.
#include <ctype.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <keyvault.h>
#include <nlohmann/json.hpp>

#include "credfiles.h"
#include "keystore.h"
#include "schemacheck.h"

using zeltest::KeyStore;
using zeltest::RunResult;

namespace {

const std::string kWhose = "\"u\" in realm 1 \"r\"";

// A store with the default realm "r" and its user "u" (password "pw").
std::unique_ptr<KeyStore> userStore()
{
	std::unique_ptr<KeyStore> s(new KeyStore);
	s->ok({"realm-add", "--default", "r"});
	s->ok({"user-add", "--password-stdin", "r", "u"}, "pw\n");
	return s;
}

// A chain as a certificate authority hands it out: root (P-384, self
// signed), an intermediate (P-256) that the root signed, and the server's
// leaf (RSA) that the intermediate signed, with names of two parts.
class KvadmRecords : public ::testing::Test {
protected:
	static zeltest::TempDir *dir;
	static std::string f(const std::string &name) { return *dir / name; }

	static void SetUpTestSuite()
	{
		dir = new zeltest::TempDir;
		kvtest::newKey(f("root.key"), "ec384");
		kvtest::newKey(f("ca.key"), "ec");
		kvtest::newKey(f("leaf.key"), "rsa");
		const std::string d = dir->path();
		kvtest::openssl(d, {"req", "-x509", "-new", "-key", "root.key", "-subj", "/O=Example/CN=Root", "-days", "30",
		                       "-out", "root.pem"});
		kvtest::openssl(d, {"req", "-x509", "-new", "-key", "ca.key", "-subj", "/O=Example/CN=Intermediate", "-days",
		                       "30", "-CA", "root.pem", "-CAkey", "root.key", "-out", "ca.pem"});
		kvtest::openssl(d, {"req", "-x509", "-new", "-key", "leaf.key", "-subj", "/O=Example/CN=www.example.test",
		                       "-days", "30", "-CA", "ca.pem", "-CAkey", "ca.key", "-out", "leaf.pem"});
	}
	static void TearDownTestSuite()
	{
		delete dir;
		dir = nullptr;
	}
	static std::string cat(const std::vector<std::string> &names)
	{
		std::string all;
		for (const std::string &n : names)
			all += zeltest::readFile(f(n));
		return all;
	}
};
zeltest::TempDir *KvadmRecords::dir = nullptr;

// Each fact list shows of a certificate is the one openssl x509 reads
// from its file, in the text listing and in the JSON alike; a certificate
// whose record holds only some of those facts lists with what it has.
TEST_F(KvadmRecords, CertificateFactsAreTheCertificatesOwn)
{
	std::unique_ptr<KeyStore> s = userStore();
	zeltest::writeFile(f("chain.pem"), cat({"leaf.pem", "ca.pem", "root.pem"}));
	s->ok({"key-import", "--password-stdin", "r", "u", f("chain.pem")}, "pw\n");
	// A certificate record with its subject and end date alone, as key-add
	// stores whatever public pairs it is given.
	s->addKey("r", "u", "pw", {"%type=uint32:2", "label=string:old", "subject=bytes:300c310a300806035504030c0178",
	                              "end_date=string:2030-01-01T00:00:00Z"});
	EXPECT_NE(s->ok({"list"}).find("\n    key 4 %type=2 label=\"old\" subject=\"CN=x\" end_date=\"2030-01-01T00:00:00Z\"\n"),
	    std::string::npos);

	// What openssl x509 prints for OPTS about the certificate NAME, after the '='.
	auto x509 = [&](const std::string &name, const std::vector<std::string> &opts) {
		std::vector<std::string> argv = {"openssl", "x509", "-noout", "-in", f(name), "-nameopt", "RFC2253", "-dateopt",
		    "iso_8601"};
		argv.insert(argv.end(), opts.begin(), opts.end());
		RunResult r = zeltest::run(argv);
		EXPECT_EQ(r.status, 0) << r.err;
		std::string out = r.out.substr(0, r.out.find_last_not_of(" \t\r\n") + 1);
		return out.substr(out.find('=') + 1);
	};
	auto lower = [](std::string s) {
		for (char &c : s)
			c = (char)tolower((unsigned char)c);
		return s;
	};
	auto withT = [](std::string s) {
		std::replace(s.begin(), s.end(), ' ', 'T');
		return s;
	};
	zeltest::writeFile(f("listing.txt"), s->ok({"list"}));
	const std::string listing = zeltest::readFile(f("listing.txt"));
	const std::string text = s->ok({"list", "--json"});
	EXPECT_EQ(zeltest::schemaFaults("kvadm-list", text), "") << text;
	const nlohmann::json doc = nlohmann::json::parse(text);
	const nlohmann::json &keys = doc.at("realms").at(0).at("users").at(0).at("keys");
	EXPECT_EQ(doc.at("default_realm"), 1);
	EXPECT_EQ(doc.at("realms").at(0).at("realm"), 1);
	const char *const names[] = {"leaf.pem", "ca.pem", "root.pem"};
	for (size_t i = 0; i < 3; i++) {
		SCOPED_TRACE(names[i]);
		const nlohmann::json &k = keys.at(i);
		EXPECT_EQ(k.at("type"), 2);
		EXPECT_FALSE(k.contains("type_text")) << k;
		std::string sha256 = x509(names[i], {"-fingerprint", "-sha256"});
		sha256.erase(std::remove(sha256.begin(), sha256.end(), ':'), sha256.end());
		const std::map<std::string, std::string> want = {
		    {"subject", x509(names[i], {"-subject"})},
		    {"issuer", x509(names[i], {"-issuer"})},
		    {"serial", lower(x509(names[i], {"-serial"}))},
		    {"not_before", withT(x509(names[i], {"-startdate"}))},
		    {"end_date", withT(x509(names[i], {"-enddate"}))},
		    {"sha256", lower(sha256)},
		};
		for (const auto &field : want)
			EXPECT_EQ(k.at(field.first), field.second) << field.first;
		std::string line = "    key " + k.at("key").dump() + " %type=2 key_type=\"" + k.at("key_type").get<std::string>() +
		                   "\" bits=" + k.at("bits").dump();
		if (k.contains("curve"))
			line += " curve=" + k.at("curve").get<std::string>();
		line += " key_id=" + k.at("key_id").get<std::string>() + " label=\"chain.pem\" subject=\"" + want.at("subject") +
		        "\" issuer=\"" + want.at("issuer") + "\" serial=" + want.at("serial") + " not_before=\"" +
		        want.at("not_before") + "\" end_date=\"" + want.at("end_date") + "\" sha256=" + want.at("sha256") + "\n";
		EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
	}
	EXPECT_EQ(keys.at(3), (nlohmann::json{{"key", 4}, {"type", 2}, {"label", "old"}, {"subject", "CN=x"},
	                          {"end_date", "2030-01-01T00:00:00Z"}}));
	EXPECT_NE(zeltest::readFile(f("listing.txt")).find("subject=\"CN=www.example.test,O=Example\" "
	                                                    "issuer=\"CN=Intermediate,O=Example\""),
	    std::string::npos);
}

// Without --label, a key or certificate of a PKCS #12 file that carries a
// friendly name takes it as its label; the others the file's name.
// --label gives every object the one label.
TEST_F(KvadmRecords, FriendlyNamesBecomeLabels)
{
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-name", "web server",
	                                 "-certfile", "ca.pem", "-passout", "pass:x", "-out", "named.p12"});
	kvtest::openssl(dir->path(), {"pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-name", "web server",
	                                 "-certfile", "ca.pem", "-caname", "the CA", "-passout", "pass:x", "-out",
	                                 "both.p12"});
	zeltest::writeFile(f("x.txt"), "x\n");
	const struct {
		std::vector<std::string> options;
		std::string file;
		std::vector<std::string> labels;
	} rows[] = {
	    {{}, "named.p12", {"web server", "web server", "named.p12"}},
	    {{}, "both.p12", {"web server", "web server", "the CA"}},
	    {{"--label", "mine"}, "both.p12", {"mine", "mine", "mine"}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.file + (row.options.empty() ? "" : " --label"));
		std::unique_ptr<KeyStore> s = userStore();
		std::vector<std::string> args = {"key-import", "--password-stdin", "--key-password-file", f("x.txt")};
		args.insert(args.end(), row.options.begin(), row.options.end());
		args.insert(args.end(), {"r", "u", f(row.file)});
		s->ok(args, "pw\n");
		std::string listing = s->ok({"list", "r", "u"});
		for (size_t k = 0; k < row.labels.size(); k++) {
			std::string at = "    key " + std::to_string(k + 1) + " ";
			size_t line = listing.find(at);
			ASSERT_NE(line, std::string::npos) << listing;
			std::string text = listing.substr(line, listing.find('\n', line) - line);
			EXPECT_NE(text.find(" label=\"" + row.labels[k] + "\""), std::string::npos) << text;
		}
	}
}

// relabel changes the label alone: the record opens as before, with the
// user's password, and a wrong key or password changes nothing.
TEST_F(KvadmRecords, RelabelChangesTheLabelAlone)
{
	std::unique_ptr<KeyStore> s = userStore();
	s->ok({"key-import", "--password-stdin", "r", "u", f("leaf.key"), f("leaf.pem")}, "pw\n");
	std::string before = s->ok({"list"});
	const struct {
		std::vector<std::string> args;
		std::string input, out, err;
		int status;
	} rows[] = {
	    {{"relabel", "--password-stdin", "r", "u", "3", "x"}, "pw\n", "", "kvadm: no key 3 of " + kWhose + "\n", 1},
	    {{"relabel", "--password-stdin", "r", "u", "1", "x"}, "wrong\n", "",
	        "kvadm: wrong password for \"u\" in realm 1 \"r\"\n", 1},
	    {{"relabel", "--password-stdin", "r", "u", "x", "y"}, "pw\n", "", "kvadm: bad key id \"x\"\n", 1},
	    {{"relabel", "r", "u", "1"}, "", "", "usage: kvadm [-s STORE] relabel [--password-stdin] REALM USER KEY TEXT\n", 1},
	    {{"relabel", "--password-stdin", "r", "u", "1", "web\tkey"}, "pw\n",
	        "relabelled key 1 of " + kWhose + " \"web\\x09key\"\n", "", 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.args.back());
		RunResult r = s->kv(row.args, row.input);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		if (row.status != 0) {
			EXPECT_EQ(s->ok({"list"}), before);
		}
	}
	std::string after = before;
	after.replace(after.find("label=\"leaf.key\""), 16, "label=\"web\\x09key\"");
	EXPECT_EQ(s->ok({"list"}), after);
	// The record still opens, and the certificate beside it is as it was.
	EXPECT_EQ(s->ok({"export", "--password-stdin", "r", "u"}, "pw\n"), zeltest::readFile(f("leaf.pem")));
	s->use();
	crypto_handle_t h = nullptr;
	ASSERT_EQ(crypto_init(&h), 0);
	ASSERT_EQ(crypto_login(h, "u", "pw"), 0);
	nvlist_t *l = nullptr;
	ASSERT_EQ(crypto_key_retrieve(h, 1, &l), 0);
	const char *label = nullptr;
	ASSERT_EQ(nvlist_lookup_string(l, "label", &label), 0);
	EXPECT_STREQ(label, "web\tkey");
	nvlist_free(l);
	crypto_fini(h);
}

// export writes the stored certificates as PEM, leaf first whatever order
// they were stored in; never a private key.
TEST_F(KvadmRecords, ExportWritesCertificatesLeafFirst)
{
	std::unique_ptr<KeyStore> s = userStore();
	// Keys 1-4: the root, the leaf's key, the leaf, the intermediate.
	zeltest::writeFile(f("mixed.pem"), cat({"root.pem", "leaf.key", "leaf.pem", "ca.pem"}));
	s->ok({"key-import", "--password-stdin", "r", "u", f("mixed.pem")}, "pw\n");
	s->ok({"realm-add", "empty"});
	s->ok({"user-add", "--password-stdin", "empty", "v"}, "pw\n");
	s->ok({"key-import", "--password-stdin", "empty", "v", f("leaf.key")}, "pw\n");
	const std::string chain = cat({"leaf.pem", "ca.pem", "root.pem"});
	const struct {
		std::vector<std::string> args;
		std::string input, out, err;
		int status;
	} rows[] = {
	    {{"export", "--password-stdin", "r", "u"}, "pw\n", chain, "", 0},
	    {{"export", "--password-stdin", "r", "u", "1", "4"}, "pw\n", cat({"ca.pem", "root.pem"}), "", 0},
	    {{"export", "--password-stdin", "r", "u", "1"}, "pw\n", cat({"root.pem"}), "", 0},
	    {{"export", "--password-stdin", "r", "u", "2"}, "pw\n", "", "kvadm: key 2 of " + kWhose + " is not a certificate\n", 1},
	    {{"export", "--password-stdin", "r", "u", "3", "9"}, "pw\n", "", "kvadm: no key 9 of " + kWhose + "\n", 1},
	    {{"export", "--password-stdin", "r", "u"}, "wrong\n", "", "kvadm: wrong password for \"u\" in realm 1 \"r\"\n", 1},
	    {{"export", "--password-stdin", "empty", "v"}, "pw\n", "", "kvadm: \"v\" in realm 2 \"empty\" holds no certificate\n", 1},
	    {{"export", "--password-stdin", "r", "nobody"}, "pw\n", "", "kvadm: no user \"nobody\" in realm 1 \"r\"\n", 1},
	    {{"export", "r"}, "", "", "usage: kvadm [-s STORE] export [--password-stdin] REALM USER [KEY...]\n", 1},
	};
	for (const auto &row : rows) {
		std::string shown;
		for (const std::string &a : row.args)
			shown += " " + a;
		SCOPED_TRACE("kvadm" + shown);
		RunResult r = s->kv(row.args, row.input);
		EXPECT_EQ(r.out, row.out);
		EXPECT_EQ(r.err, row.err);
		EXPECT_EQ(r.status, row.status);
		EXPECT_EQ(r.out.find("PRIVATE"), std::string::npos);
	}
	// What openssl reads back is the chain, verified leaf to root.
	zeltest::writeFile(f("exported.pem"), s->ok({"export", "--password-stdin", "r", "u"}, "pw\n"));
	kvtest::openssl(dir->path(), {"verify", "-CAfile", "root.pem", "-untrusted", "ca.pem", "exported.pem"});
}

// The prompts say whose password they ask for, the names escaped as the
// listing escapes them; the file password names its file.
TEST_F(KvadmRecords, PromptsNameWhosePassword)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "ex\x1b" "ample"});
	s.ok({"user-add", "--password-stdin", "ex\x1b" "ample", "al\nice"}, "pw\n");
	s.ok({"key-import", "--password-stdin", "ex\x1b" "ample", "al\nice", f("leaf.pem")}, "pw\n");
	kvtest::openssl(dir->path(), {"pkey", "-in", "leaf.key", "-aes256", "-passout", "pass:x", "-out", "enc\x01.key"});
	const std::string whose = " for \"al\\x0aice\" in realm \"ex\\x1bample\": ";
	const struct {
		std::vector<std::string> args;
		std::vector<std::string> prompts;
		std::string out;
	} rows[] = {
	    {{"export", "ex\x1b" "ample", "al\nice"}, {"Password" + whose}, "-----BEGIN CERTIFICATE-----"},
	    {{"user-passwd", "ex\x1b" "ample", "al\nice"}, {"Old password" + whose, "New password" + whose, "Repeat new password: "},
	        "changed the password"},
	    {{"key-import", "--password-stdin", "ex\x1b" "ample", "al\nice", f("enc\x01.key")},
	        {"Password of " + f("enc\\x01.key") + ": "}, "added key 2"},
	};
	zeltest::RunOptions opt;
	opt.env = s.env();
	zeltest::writeFile(f("pw.in"), "pw\n");
	for (const auto &row : rows) {
		SCOPED_TRACE(row.args[0]);
		std::vector<std::string> argv = {zeltest::binPath("kvadm")};
		argv.insert(argv.end(), row.args.begin(), row.args.end());
		zeltest::PtyProcess run;
		run.start(argv, opt, row.args[1] == "--password-stdin" ? f("pw.in") : "");
		for (const std::string &prompt : row.prompts) {
			ASSERT_TRUE(run.expect(prompt)) << zeltest::escaped(run.transcript());
			run.send(row.args[0] == "key-import" ? "x\n" : "pw\n");
		}
		EXPECT_EQ(run.wait(), 0) << run.err();
		EXPECT_NE(run.transcript().find(row.out), std::string::npos) << zeltest::escaped(run.transcript());
	}
}

// realm-del of the default realm says that the store has none now, and
// how to choose one; list marks such a store.
TEST(KvadmDefault, DeletingTheDefaultSaysHowToChooseOne)
{
	KeyStore s;
	s.ok({"realm-add", "--default", "a"});
	s.ok({"realm-add", "b"});
	EXPECT_EQ(s.ok({"list"}), "realm 1 \"a\" default\nrealm 2 \"b\"\n");
	EXPECT_EQ(s.ok({"realm-del", "b"}), "deleted realm 2 \"b\" with 0 users and 0 keys\n");
	EXPECT_EQ(s.ok({"realm-del", "a"}), "deleted realm 1 \"a\" with 0 users and 0 keys\n"
	                                   "the store has no default realm now (kvadm realm-default LABEL chooses one)\n");
	EXPECT_EQ(s.ok({"list"}), "no default realm (kvadm realm-default LABEL chooses one)\n");
	EXPECT_EQ(s.ok({"list", "--json"}), "{\"format\": 1, \"default_realm\": null, \"realms\": []}\n");
	EXPECT_EQ(zeltest::schemaFaults("kvadm-list", s.ok({"list", "--json"})), "");
	s.ok({"realm-add", "c"});
	EXPECT_EQ(s.ok({"list", "c"}), "realm 3 \"c\"\n");
	EXPECT_EQ(s.ok({"realm-default", "c"}), "realm 3 \"c\" is the default\n");
	EXPECT_EQ(s.ok({"list"}), "realm 3 \"c\" default\n");
}

} // namespace
