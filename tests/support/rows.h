// Tables of cases. A table is an array of plain structs declared beside
// it, a row a case; what every table shares lives here: each row runs
// under a trace that names it, so that a failure says which row it came
// from while the other rows still run, and a table can instead be the
// cases of a parameterised test, each case named after its row.
#ifndef ZELTEST_ROWS_H
#define ZELTEST_ROWS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltest {

// CHECK(row) for every row of ROWS, inside a trace of the row's `what`.
// CHECK is a lambda, so a fatal failure (an ASSERT) ends its row alone,
// and the next row runs.
template <class Table, class Check>
void eachRow(const Table &rows, const Check &check)
{
	for (const auto &row : rows) {
		SCOPED_TRACE(row.what);
		check(row);
	}
}

// The same for rows that are named by what they hold (a command line, say):
// the trace is NAME(row).
template <class Table, class Name, class Check>
void eachRow(const Table &rows, const Name &name, const Check &check)
{
	for (const auto &row : rows) {
		SCOPED_TRACE(name(row));
		check(row);
	}
}

// The name of a row that runs PROGRAM with ARGS: "PROGRAM ARG ARG...".
std::string commandRowName(const std::string &program, const std::vector<std::string> &args);

// WHAT as a gtest name: letters and digits kept, each run of anything
// else one '_'.
std::string rowTestName(const std::string &what);

// The name generator of a parameterised table: each case named after its
// row's `what`.
struct RowTestName {
	template <class Row>
	std::string operator()(const ::testing::TestParamInfo<Row> &info) const
	{
		return rowTestName(info.param.what);
	}
};

} // namespace zeltest

// The rows of TABLE as the cases of the parameterised SUITE, named after
// their `what`. gtest shows a case's row, in the list and in a failure,
// through a PrintTo(const Row &, std::ostream *) beside the row's struct.
#define ZELTEST_ROWS(suite, table) \
	INSTANTIATE_TEST_SUITE_P(Rows, suite, ::testing::ValuesIn(table), ::zeltest::RowTestName())

#endif
