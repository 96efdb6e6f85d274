#include "schemacheck.h"

#include "proc.h"

namespace zeltest {

std::string schemaFaults(const std::string &kind, const std::string &doc)
{
	RunOptions opt;
	opt.input = doc;
	RunResult r = run({"python3", ZEL_SCHEMA_CHECK, std::string(ZEL_SCHEMA_DIR) + "/" + kind + ".schema.json"}, opt);
	return r.status == 0 ? "" : r.err + "(validate.py status " + std::to_string(r.status) + ")";
}

} // namespace zeltest
