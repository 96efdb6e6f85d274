#include "fixtures.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <stdexcept>

#include "proc.h"

namespace zelemufx {

namespace {

void addBytes(nvlist_t *nvl, const char *name, const std::vector<unsigned char> &v)
{
	if (nvlist_add_uint8_array(nvl, name, v.data(), uint_t(v.size())) != 0)
		throw std::runtime_error("nvlist_add_uint8_array");
}

// The number is stored as unsigned big-endian bytes without leading zeros, so 65537 becomes 01 00
// 01. OpenSSL allocates bn because it starts out null, so it is freed here.
void addBignum(nvlist_t *nvl, const char *name, EVP_PKEY *pk, const char *param)
{
	BIGNUM *bn = nullptr;
	if (EVP_PKEY_get_bn_param(pk, param, &bn) != 1)
		throw std::runtime_error(std::string("no ") + param);
	std::vector<unsigned char> v(size_t(BN_num_bytes(bn)));
	BN_bn2bin(bn, v.data());
	BN_clear_free(bn);
	addBytes(nvl, name, v);
}

} // namespace

std::string dataFile(const std::string &name) { return std::string(ZELEMU_TEST_DATA) + "/" + name; }

std::string der(const std::string &name) { return zeltest::readFile(dataFile(name + ".der")); }

// The explicit length keeps zero bytes: on a little-endian host, 3 gives 03 00 00 00.
std::string word(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// The count comes first, then every length, then the certificates: sizes 700 and 800 make 4 + 8 +
// 1500 = 1512 bytes.
std::string chainBlob(const std::vector<std::string> &certs)
{
	std::string blob = word(uint32_t(certs.size()));
	for (const std::string &c : certs)
		blob += word(uint32_t(c.size()));
	for (const std::string &c : certs)
		blob += c;
	return blob;
}

std::string chain3() { return chainBlob({der("server"), der("int"), der("root")}); }

std::string ecChain() { return chainBlob({der("server-ec"), der("int"), der("root")}); }

// The caller frees the list with nvlist_free. For an EC key, crt changes nothing.
nvlist_t *keyList(const std::string &pemName, bool crt)
{
	FILE *f = fopen(dataFile(pemName).c_str(), "r");
	if (f == nullptr)
		throw std::runtime_error("cannot open " + pemName);
	EVP_PKEY *pk = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
	fclose(f);
	if (pk == nullptr)
		throw std::runtime_error("cannot read " + pemName);
	nvlist_t *nvl = nullptr;
	// With unique names, adding a name again replaces its value; a test relies on this to change
	// "%type".
	nvlist_alloc(&nvl, NV_UNIQUE_NAME, 0);
	nvlist_add_uint32(nvl, "%type", 4);
	nvlist_add_string(nvl, "label", "server");
	if (EVP_PKEY_is_a(pk, "RSA")) {
		nvlist_add_string(nvl, "key_type", "rsa");
		addBignum(nvl, "modulus", pk, OSSL_PKEY_PARAM_RSA_N);
		addBignum(nvl, "public_exponent", pk, OSSL_PKEY_PARAM_RSA_E);
		addBignum(nvl, "private_exponent", pk, OSSL_PKEY_PARAM_RSA_D);
		addBignum(nvl, "prime_1", pk, OSSL_PKEY_PARAM_RSA_FACTOR1);
		addBignum(nvl, "prime_2", pk, OSSL_PKEY_PARAM_RSA_FACTOR2);
		if (crt) {
			addBignum(nvl, "exponent_1", pk, OSSL_PKEY_PARAM_RSA_EXPONENT1);
			addBignum(nvl, "exponent_2", pk, OSSL_PKEY_PARAM_RSA_EXPONENT2);
			addBignum(nvl, "coefficient", pk, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
		}
	} else {
		nvlist_add_string(nvl, "key_type", "ec");
		char curve[80];
		EVP_PKEY_get_utf8_string_param(pk, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr);
		ASN1_OBJECT *oid = OBJ_nid2obj(OBJ_txt2nid(curve));
		// A null output only asks for the length, tag and length bytes included.
		std::vector<unsigned char> params(size_t(i2d_ASN1_OBJECT(oid, nullptr)));
		unsigned char *p = params.data();
		// This call advances the pointer it is given, hence the separate p.
		i2d_ASN1_OBJECT(oid, &p);
		addBytes(nvl, "ec_params", params);
		std::vector<unsigned char> point(200);
		size_t n = 0;
		EVP_PKEY_get_octet_string_param(pk, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n);
		// 200 bytes is only room; an uncompressed P-256 point shrinks to 65.
		point.resize(n);
		addBytes(nvl, "ec_point", point);
		addBignum(nvl, "value", pk, OSSL_PKEY_PARAM_PRIV_KEY);
	}
	EVP_PKEY_free(pk);
	return nvl;
}

std::string pack(nvlist_t *nvl)
{
	char *buf = nullptr;
	size_t len = 0;
	// A null buf makes nvlist_pack allocate it, so we free it.
	if (nvlist_pack(nvl, &buf, &len, NV_ENCODE_NATIVE, 0) != 0)
		throw std::runtime_error("nvlist_pack");
	std::string out(buf, len);
	free(buf);
	return out;
}

std::string packedKey(const std::string &pemName)
{
	nvlist_t *nvl = keyList(pemName);
	std::string out = pack(nvl);
	nvlist_free(nvl);
	return out;
}

const char kUsage[] =
    "usage: zelemu [-q] [--sync] [--spool DIR] [--fail ERRNO] [--max-len N] [--mount-ns] [--] CMD [ARGS...]\n"
    "       zelemu show DIR\n"
    "       zelemu serve [--listen ADDR:PORT] [--count N] DIR\n"
    "       zelemu --help | --version\n";

} // namespace zelemufx
