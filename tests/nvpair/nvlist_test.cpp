// What the golden cases leave out: non-empty arrays of every type and list
// arrays, the replacement rules of NV_UNIQUE_NAME_TYPE, caller buffers, and
// hostile streams that lie about their sizes.
#include "nvtest.h"
#include "rows.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

using namespace nvtest;

// Defined in c_caller.c, where C can convert any int to boolean_t. It returns the code of
// nvlist_add_boolean_value, so the tests can pass a value that is neither B_TRUE nor B_FALSE.
extern "C" int nvtest_add_boolean_value_int(nvlist_t *nvl, const char *name, int v);

namespace {

// One pair per line: name, type, a count for arrays, then the values. The numbers sit at the edges
// of their types, such as -128 and 127 for int8. The first string of sa and the second list of
// kids are empty on purpose. In a raw string \t stays two characters, and buildFromDesc turns it
// into a tab. The order matters too, as a test below steps from flag to bv.
const char kAllTypes[] = R"(nvflag 1
flag boolean
bv boolean_value false
ba boolean_array 3 true false true
b byte_array 3 0x00 0x80 0xff
i8 int8_array 3 -128 -1 127
u8 uint8_array 2 0x7f 0x80
i16 int16_array 2 -32768 7
u16 uint16_array 2 0xffff 0x1
i32 int32_array 2 -5 2147483647
u32 uint32_array 1 0xdeadbeef
i64 int64_array 2 -9223372036854775807 1
u64 uint64_array 1 0xffffffffffffffff
sa string_array 2 "" "tab\there"
kids nvlist_array 2
{
  k uint32 0x1
  inner nvlist {
    deep string "x"
  }
}
{
}
after string "end"
)";

// What kAllTypes must print. A boolean without a value prints as 1, and the empty first string of
// sa leaves two spaces after the equals sign.
const char kAllTypesPrint[] =
    "nvlist version: 0\n"
    "\tflag = 1\n"
    "\tbv = 0\n"
    "\tba = 1 0 1\n"
    "\tb = 0x00 0x80 0xff\n"
    "\ti8 = -128 -1 127\n"
    "\tu8 = 0x7f 0x80\n"
    "\ti16 = -32768 7\n"
    "\tu16 = 0xffff 0x1\n"
    "\ti32 = -5 2147483647\n"
    "\tu32 = 0xdeadbeef\n"
    "\ti64 = -9223372036854775807 1\n"
    "\tu64 = 0xffffffffffffffff\n"
    "\tsa =  tab\there\n"
    "\tkids = (array of embedded nvlists)\n"
    "\t(start kids[0])\n"
    "\tnvlist version: 0\n"
    "\t\tk = 0x1\n"
    "\t\tinner = (embedded nvlist)\n"
    "\t\tnvlist version: 0\n"
    "\t\t\tdeep = x\n"
    "\t\t(end inner)\n"
    "\n"
    "\t(end kids[0])\n"
    "\t(start kids[1])\n"
    "\tnvlist version: 0\n"
    "\t(end kids[1])\n"
    "\n"
    "\tafter = end\n";

// Builds the list from kAllTypes; -1 keeps the nvflag given in the text. ASSERT cannot be used in
// a function that returns a value, so a failure is only recorded here and callers must check the
// list before using it.
List allTypes()
{
	std::string err;
	List l = buildFromDesc(kAllTypes, -1, &err);
	EXPECT_TRUE(l) << err;
	return l;
}

TEST(AllTypes, PrintsEveryArrayForm)
{
	List l = allTypes();
	ASSERT_TRUE(l);
	EXPECT_EQ(nvText(l.get()), kAllTypesPrint);
}

TEST(AllTypes, RoundTripsInBothEncodings)
{
	List l = allTypes();
	ASSERT_TRUE(l);
	// The two streams come from the list itself, not from golden files, so this test shows that
	// both encodings agree with each other, not that their bytes are right. Each is unpacked and
	// packed again both ways.
	std::string native = pack(l.get(), NV_ENCODE_NATIVE), xdr = pack(l.get(), NV_ENCODE_XDR);
	for (const std::string *in : {&native, &xdr}) {
		int rc;
		List back = unpack(*in, &rc);
		ASSERT_EQ(rc, 0);
		EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_NATIVE)), toHex(native));
		EXPECT_EQ(toHex(pack(back.get(), NV_ENCODE_XDR)), toHex(xdr));
		EXPECT_EQ(nvText(back.get()), kAllTypesPrint);
	}
}

TEST(AllTypes, LookupsPointIntoTheList)
{
	List l = allTypes();
	ASSERT_TRUE(l);
	// The lookups here hand out pointers to data that the list owns: nothing is freed, and they
	// are valid only as long as l is.
	int8_t *i8;
	uint_t n;
	ASSERT_EQ(nvlist_lookup_int8_array(l.get(), "i8", &i8, &n), 0);
	ASSERT_EQ(n, 3u);
	EXPECT_EQ(i8[0], -128);
	EXPECT_EQ(i8[2], 127);
	uint64_t *u64;
	ASSERT_EQ(nvlist_lookup_uint64_array(l.get(), "u64", &u64, &n), 0);
	EXPECT_EQ(u64[0], UINT64_MAX);
	char **sa;
	ASSERT_EQ(nvlist_lookup_string_array(l.get(), "sa", &sa, &n), 0);
	ASSERT_EQ(n, 2u);
	EXPECT_STREQ(sa[0], "");
	EXPECT_STREQ(sa[1], "tab\there");
	nvlist_t **kids;
	ASSERT_EQ(nvlist_lookup_nvlist_array(l.get(), "kids", &kids, &n), 0);
	ASSERT_EQ(n, 2u);
	nvlist_t *inner;
	ASSERT_EQ(nvlist_lookup_nvlist(kids[0], "inner", &inner), 0);
	const char *deep;
	ASSERT_EQ(nvlist_lookup_string(inner, "deep", &deep), 0);
	EXPECT_STREQ(deep, "x");
	EXPECT_TRUE(nvlist_empty(kids[1]));
	// This call is wrong twice, with a null output pointer and the wrong type for "i8". EINVAL
	// shows that the arguments are checked first. The next call has a valid pointer, so the type
	// alone gives ENOENT.
	EXPECT_EQ(nvlist_lookup_int16_array(l.get(), "i8", nullptr, &n), EINVAL);
	EXPECT_EQ(nvlist_lookup_int16_array(l.get(), "i8", reinterpret_cast<int16_t **>(&i8), &n), ENOENT);

	nvpair_t *p = nvlist_next_nvpair(l.get(), nullptr); // flag
	boolean_t bv;
	// "flag" has no value to read, hence EINVAL. The next pair, "bv", is a real boolean value and
	// reads as false.
	EXPECT_EQ(nvpair_value_boolean_value(p, &bv), EINVAL);
	p = nvlist_next_nvpair(l.get(), p);
	ASSERT_EQ(nvpair_value_boolean_value(p, &bv), 0);
	EXPECT_EQ(bv, B_FALSE);
	EXPECT_EQ(nvlist_prev_nvpair(l.get(), p), nvlist_next_nvpair(l.get(), nullptr));
}

// The XDR decoder reads a fixed array in one pass after one bound check:
// a stream cut anywhere, inside an array of any width included, is refused.
TEST(AllTypes, EveryXdrTruncationIsRefused)
{
	List l = allTypes();
	ASSERT_TRUE(l);
	std::string xdr = pack(l.get(), NV_ENCODE_XDR);
	// Stops one byte short of the full stream, which the round trip test has shown to be accepted.
	for (size_t len = 0; len < xdr.size(); len++) {
		int rc;
		List back = unpack(xdr.substr(0, len), &rc);
		// The first 4 bytes are the stream header. A cut within it, say at length 3, gives EINVAL;
		// from length 4 on the header is whole and the missing data gives EFAULT.
		EXPECT_EQ(rcName(rc), rcName(len < 4 ? EINVAL : EFAULT)) << "length " << len;
	}
}

// XDR widens single bytes through the host's plain char and writes other
// small types as full units; these bytes follow the format notes.
TEST(AllTypes, XdrUnitsOfSmallArrays)
{
	List l;
	std::string err;
	l = buildFromDesc("nvflag 1\na int8_array 2 -1 5\nb uint16_array 1 0xbeef\n", -1, &err);
	ASSERT_TRUE(l) << err;
	std::string x = pack(l.get(), NV_ENCODE_XDR);
	// -1 is widened through plain char: a signed char extends to ffffffff, an unsigned one gives
	// 000000ff.
	const std::string minus1 = CHAR_MIN < 0 ? "ffffffff" : "000000ff";
	// After the 4-byte header, version and nvflag come the pairs. The first has encoded size 0x24,
	// nine 4-byte units: two sizes, name length, name, type, nelem, count and two elements. Its
	// native size is 0x20: 24 bytes up to the value, and 2 bytes of value padded to 8. Two zero
	// words end the list.
	const std::string want = std::string("01000000000000000000000100000024") + "000000200000000161000000" +
	    "0000001900000002" + "00000002" + minus1 + "00000005" + "00000020000000200000000162000000" +
	    "0000000c00000001" + "00000001" + "0000beef" + "0000000000000000";
	std::string got = toHex(x);
	// toHex breaks its output into lines, and the expected text has none.
	got.erase(std::remove(got.begin(), got.end(), '\n'), got.end());
	// Hex digits 2 and 3 are the byte order mark of the header, which differs between hosts, so
	// they are cut from both sides.
	EXPECT_EQ(got.substr(0, 2) + got.substr(4), want.substr(0, 2) + want.substr(4));
}

// Under NV_UNIQUE_NAME_TYPE an add replaces only the pair of the same name
// and type, and the new pair goes to the end.
TEST(Replace, UniqueNameTypeKeepsOtherTypes)
{
	std::string err;
	// nvflag 2 is NV_UNIQUE_NAME_TYPE. The last line replaces "a uint32 0x1" but not the string of
	// the same name, so the order becomes a = s, b = 0x2, a = 0x3.
	List l = buildFromDesc("nvflag 2\na uint32 0x1\na string \"s\"\nb uint32 0x2\na uint32 0x3\n", -1, &err);
	ASSERT_TRUE(l) << err;
	EXPECT_EQ(nvText(l.get()), "nvlist version: 0\n\ta = s\n\tb = 0x2\n\ta = 0x3\n");
	uint32_t u;
	// The string "a" comes first in the list, but the lookup matches name and type and finds the
	// number.
	ASSERT_EQ(nvlist_lookup_uint32(l.get(), "a", &u), 0);
	EXPECT_EQ(u, 3u);

	// Pairs named "a" exist, but none is a uint64. After the string is removed, one "a" is left
	// for the first nvlist_remove_all, so the second finds nothing.
	EXPECT_EQ(nvlist_remove(l.get(), "a", DATA_TYPE_UINT64), ENOENT);
	EXPECT_EQ(nvlist_remove(l.get(), "a", DATA_TYPE_STRING), 0);
	EXPECT_EQ(nvlist_remove_all(l.get(), "a"), 0);
	EXPECT_EQ(nvlist_remove_all(l.get(), "a"), ENOENT);
	EXPECT_EQ(nvText(l.get()), "nvlist version: 0\n\tb = 0x2\n");
}

// A failed add leaves the pair it would have replaced.
TEST(Replace, FailedAddLosesNothing)
{
	nvlist_t *l;
	ASSERT_EQ(nvlist_alloc(&l, NV_UNIQUE_NAME, 0), 0);
	// Takes ownership, so the list is also freed when a later ASSERT leaves the test early.
	List own(l);
	ASSERT_EQ(nvlist_add_string(l, "k", "v"), 0);
	// Both adds use the name "k", which under NV_UNIQUE_NAME would replace the string whatever the
	// new type. Each has a bad value, a null string or a boolean of 7, and must be refused before
	// the old pair is removed.
	EXPECT_EQ(nvlist_add_string(l, "k", nullptr), EINVAL);
	EXPECT_EQ(nvtest_add_boolean_value_int(l, "k", 7), EINVAL);
	const char *s;
	ASSERT_EQ(nvlist_lookup_string(l, "k", &s), 0);
	EXPECT_STREQ(s, "v");
}

// A caller's buffer gets the stream and, for the bytes an XDR size announces
// beyond what is written, zeros: never what was there before.
TEST(Pack, CallerBufferHoldsNoStaleBytes)
{
	std::string err;
	List l = buildFromDesc(goldenText(hostSet(), "empty_arrays.desc.txt"), -1, &err);
	ASSERT_TRUE(l) << err;
	std::string ref = goldenHex(hostSet(), "empty_arrays.xdr.hex");
	// Filled with 0xaa, so that a byte the packer skips shows up in the comparison, and 8 bytes
	// larger than the stream needs.
	std::vector<char> block(ref.size() + 8, '\xaa');
	char *buf = block.data();
	size_t len = block.size();
	ASSERT_EQ(nvlist_pack(l.get(), &buf, &len, NV_ENCODE_XDR, 0), 0);
	// The length stays that of the caller's buffer; it does not become the size of the stream.
	EXPECT_EQ(len, block.size());
	EXPECT_EQ(toHex(std::string(block.data(), ref.size())), toHex(ref));
}

// Streams that claim more than they hold. Each must fail with the code shown
// and allocate nothing near what it claims.
std::string be32(uint32_t v)
{
	// Each conversion to char keeps the low 8 bits, so the result is big-endian on any host:
	// be32(48) is 00 00 00 30.
	return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The byte order mark that a stream header needs on this host, taken from the second byte of the
// golden native stream of an empty list.
std::string hostEndian()
{
	return std::string(1, goldenHex(hostSet(), "empty.native.hex")[1]);
}

// An XDR stream of one pair: name "p", TYPE, NELEM, then VALUE; DECODE is
// the announced native record size.
std::string xdrPair(uint32_t type, uint32_t nelem, const std::string &value, uint32_t decode)
{
	// "p" is padded to 4 bytes, and the length is given to std::string because the text would
	// otherwise end at the first NUL.
	std::string pair = be32(decode) + be32(1) + std::string("p\0\0\0", 4) + be32(type) + be32(nelem) + value;
	// The encoded size includes its own 4 bytes. A uint32 of 7 makes pair 24 bytes long, so 28 is
	// written. The two zero words at the end close the list.
	return std::string("\x01") + hostEndian() + std::string(2, '\0') + be32(0) + be32(1) +
	    be32(uint32_t(pair.size() + 4)) + pair + be32(0) + be32(0);
}

// A native stream with one pair named "p": size at offset 0, name size at 4, nelem at 8, type at
// 12, name at 16 and the value from 24, padded to 8 bytes. An 11-byte value is padded to 16 and
// gives a size of 40. nelem and type are written unchecked, so a caller can make them disagree
// with the value.
std::string nativeRecord(int32_t type, int32_t nelem, const std::string &value)
{
	std::string rec(24, '\0');
	int32_t size = int32_t(24 + ((value.size() + 7) & ~size_t(7)));
	int16_t nameSz = 2;
	// memcpy keeps the host's own byte order, which is what a native stream holds.
	memcpy(&rec[0], &size, 4);
	memcpy(&rec[4], &nameSz, 2);
	memcpy(&rec[8], &nelem, 4);
	memcpy(&rec[12], &type, 4);
	rec[16] = 'p';
	std::string v = value;
	// The same rounding as in size above. If the two differed, streams meant to be valid would
	// also have a wrong record size.
	v.resize((v.size() + 7) & ~size_t(7), '\0');
	// Header, version and nvflag of the empty list, without its last 4 bytes, the zero size that
	// ends a list. Those are added again after the record.
	std::string head = goldenHex(hostSet(), "empty.native.hex").substr(0, 12);
	return head + rec + v + std::string(4, '\0');
}

TEST(Hostile, LyingStreamsAreRefused)
{
	struct Row {
		const char *what;
		std::string bytes;
		int rc;
	};
	std::string deep;
	for (int i = 0; i < 101; i++)
		deep += be32(0) + be32(48) + std::string("\0\0\0\1n\0\0\0", 8) + be32(DATA_TYPE_NVLIST) + be32(1) +
		    be32(0) + be32(1);
	std::string deepXdr = std::string("\x01") + hostEndian() + std::string(2, '\0') + be32(0) + be32(1) + deep;
	for (int i = 0; i < 102; i++)
		deepXdr += be32(0) + be32(0);

	const Row rows[] = {
	    {"native string array of 2^31-1 strings", nativeRecord(DATA_TYPE_STRING_ARRAY, INT32_MAX, "abc"), EFAULT},
	    {"native list array of 2^31-1 lists", nativeRecord(DATA_TYPE_NVLIST_ARRAY, INT32_MAX, std::string(8, '\0')), EFAULT},
	    {"native uint64 array longer than its record", nativeRecord(DATA_TYPE_UINT64_ARRAY, 2, std::string(8, '\0')), EFAULT},
	    {"native string array element without NUL", nativeRecord(DATA_TYPE_STRING_ARRAY, 1, std::string(8, '\0') + "abcdefgh"), EFAULT},
	    {"native nelem negative", nativeRecord(DATA_TYPE_UINT8_ARRAY, -8, ""), EFAULT},
	    {"native nested list version 1", nativeRecord(DATA_TYPE_NVLIST, 1, std::string("\1\0\0\0", 4) + std::string(20, '\0')), ENOTSUP},
	    {"xdr name length 2^32-1", std::string("\x01") + hostEndian() + std::string(2, '\0') + be32(0) + be32(1) + be32(32) + be32(32) + be32(0xffffffff), EFAULT},
	    {"xdr uint64 array of 2^28 elements", xdrPair(DATA_TYPE_UINT64_ARRAY, 1u << 28, be32(1u << 28) + std::string(16, '\0'), 24 + (8u << 28)), EFAULT},
	    {"xdr list array of 2^31-1 lists", xdrPair(DATA_TYPE_NVLIST_ARRAY, INT32_MAX, std::string(16, '\0'), 24), EFAULT},
	    {"xdr nelem negative", xdrPair(DATA_TYPE_INT32_ARRAY, 0x80000000u, "", 24), EFAULT},
	    {"xdr count word differs from nelem", xdrPair(DATA_TYPE_UINT32_ARRAY, 1, be32(2) + be32(7) + be32(7), 32), EFAULT},
	    {"xdr announced record size wrong", xdrPair(DATA_TYPE_UINT32, 1, be32(7), 40), EFAULT},
	    {"xdr string with a NUL inside", xdrPair(DATA_TYPE_STRING, 1, be32(3) + std::string("a\0b\0", 4), 32), EFAULT},
	    {"xdr string longer than the stream", xdrPair(DATA_TYPE_STRING, 1, be32(1000) + "abcd", 32), EFAULT},
	    {"xdr boolean value 2", xdrPair(DATA_TYPE_BOOLEAN_VALUE, 1, be32(2), 32), EFAULT},
	    {"xdr boolean array element 2", xdrPair(DATA_TYPE_BOOLEAN_ARRAY, 1, be32(1) + be32(2), 32), EFAULT},
	    {"xdr boolean array, last of 3 elements 2", xdrPair(DATA_TYPE_BOOLEAN_ARRAY, 3, be32(3) + be32(1) + be32(0) + be32(2), 40), EFAULT},
	    {"xdr boolean array, high bits set", xdrPair(DATA_TYPE_BOOLEAN_ARRAY, 2, be32(2) + be32(0) + be32(0x100), 32), EFAULT},
	    {"xdr scalar with nelem 0", xdrPair(DATA_TYPE_UINT32, 0, "", 32), EFAULT},
	    {"xdr unknown type", xdrPair(99, 1, be32(7), 32), EFAULT},
	    {"xdr nested list version 1", xdrPair(DATA_TYPE_NVLIST, 1, be32(1) + be32(1) + be32(0) + be32(0), 48), ENOTSUP},
	    {"xdr 101 nested levels", deepXdr, EINVAL},
	};
	zeltest::eachRow(rows, [](const Row &row) {
		int rc;
		List l = unpack(row.bytes, &rc);
		EXPECT_EQ(rcName(rc), rcName(row.rc));
	});
	// the same builders make streams that are accepted
	int rc;
	List ok = unpack(xdrPair(DATA_TYPE_UINT32_ARRAY, 2, be32(2) + be32(7) + be32(8), 32), &rc);
	EXPECT_EQ(rc, 0);
	ok = unpack(xdrPair(DATA_TYPE_BOOLEAN_ARRAY, 3, be32(3) + be32(1) + be32(0) + be32(1), 40), &rc);
	EXPECT_EQ(rc, 0);
	ok = unpack(nativeRecord(DATA_TYPE_STRING_ARRAY, 1, std::string(8, '\0') + "abc"), &rc);
	EXPECT_EQ(rc, 0);
}

// Every golden stream with each byte in turn set to a few values: whatever
// unpack accepts must pack and print; the sanitizer build sees every read.
TEST(Hostile, SingleByteDamageAnywhere)
{
	std::vector<std::string> streams;
	for (const std::string &c : goldenCases(hostSet())) {
		streams.push_back(goldenHex(hostSet(), c + ".native.hex"));
		streams.push_back(goldenHex(hostSet(), c + ".xdr.hex"));
		// The other byte order takes part with its XDR streams only, as its native ones are
		// refused whatever else they hold.
		streams.push_back(goldenHex(otherSet(), c + ".xdr.hex"));
	}
	int accepted = 0, tried = 0;
	for (const std::string &s : streams) {
		for (size_t i = 0; i < s.size(); i++) {
			// Flipping one bit with 0x10 changes the byte for certain, while a fixed value may
			// equal what is already there and leave the stream whole. The mask is needed because a
			// plain char can be negative.
			for (int v : {0x00, 0x01, 0x7f, 0x80, 0xff, (s[i] ^ 0x10) & 0xff}) {
				std::string b = s;
				b[i] = char(v);
				int rc;
				List l = unpack(b, &rc);
				tried++;
				// Refusal with any code is fine here; only accepted streams have to meet the
				// checks below.
				if (rc != 0)
					continue;
				accepted++;
				size_t size;
				ASSERT_EQ(nvlist_size(l.get(), &size, NV_ENCODE_XDR), 0);
				std::string x = pack(l.get(), NV_ENCODE_XDR);
				// The size announced by nvlist_size and the length actually packed must agree for
				// a list built from damaged bytes too.
				ASSERT_EQ(x.size(), size);
				List again = unpack(x, &rc);
				ASSERT_EQ(rc, 0);
				// The two lists are compared through their native form, after one of them has
				// passed through XDR.
				EXPECT_EQ(pack(again.get(), NV_ENCODE_NATIVE), pack(l.get(), NV_ENCODE_NATIVE));
				// The text is not compared; printing the list only has to run to its end.
				nvText(l.get());
			}
		}
	}
	// Guards against a loop that tests nothing: without streams, or with all of them refused,
	// accepted would be 0. The next line also requires that at least one stream was refused.
	EXPECT_GT(accepted, 0);
	EXPECT_GT(tried, accepted);
}

} // namespace
