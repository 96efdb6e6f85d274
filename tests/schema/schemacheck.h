// The JSON documents the tests produce, checked against their schemas in
// docs/schema with python3-jsonschema (validate.py beside this file).
#ifndef ZELTEST_SCHEMACHECK_H
#define ZELTEST_SCHEMACHECK_H

#include <string>

namespace zeltest {

// What is wrong with DOC as a document of docs/schema/KIND.schema.json,
// one line a fault; empty when it is valid.
std::string schemaFaults(const std::string &kind, const std::string &doc);

} // namespace zeltest

#endif
