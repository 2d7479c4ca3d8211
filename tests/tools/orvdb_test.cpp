/*
 * Tests the orvdb command-line tool by calling RunOrvdb in-process and capturing its exit status,
 * standard output and standard error. Each test gets a fresh temporary directory holding an empty
 * folder database, and some tests also use a password-protected container file. Scenarios cover
 * CSV import and dump round trips, how text is stored, how field types and sizes are inferred, the
 * CSV parser and writer, error messages with their exit statuses, and the check command finding
 * damaged files. Case-table tests empty the folder between cases, so each import creates a new
 * table instead of appending to the previous one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/protect/checksum.h"
#include "platform/codepage.h"
#include "tests/support/temp_dir.h"
#include "tools/orvdb_cli.h"
#include "tools/orvdb_csv.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempDir;

// Exit status of one RunOrvdb call plus everything it wrote to its output and error streams.
struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Binary mode writes CRLF pairs, lone CRs and NUL bytes exactly as given, so parser tests see the
// bytes the case spells out.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class OrvdbTest : public ::testing::Test {
 protected:
  // Clears both password variables before any command runs, so every test starts without them,
  // then creates the empty folder database inside the temp dir.
  OrvdbTest() {
    ::unsetenv("ORVDB_PASSWORD");
    ::unsetenv("ORVDB_TABLE_PASSWORD");
    folder_ = dir_.File("db");
    ::mkdir(folder_.c_str(), 0755);
  }

  // The argument list starts with the command itself (no program name), and stdout and stderr are
  // collected separately so tests can check each one.
  Result Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunOrvdb(args, out, err);
    return {status, out.str(), err.str()};
  }
  // A nonzero status is a non-fatal failure whose message shows the arguments and stderr, and the
  // output is still returned so the test can go on comparing.
  std::string Ok(const std::vector<std::string>& args) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args) << ": " << r.err;
    return r.out;
  }
  // Writes the text under the given name in the temp dir, replacing any earlier file of that name.
  std::string Csv(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    WriteText(path, text);
    return path;
  }
  // Imports text into table T of the folder database.
  Result Import(const std::string& text, std::vector<std::string> extra = {}) {
    // Every call rewrites the same in.csv, so a second import replaces the first file's text;
    // extra options come after the CSV path.
    std::vector<std::string> args{"import", folder_, "T", Csv("in.csv", text)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  // Keeps only the schema lines that begin with "field\t" (rfind at position 0 is a prefix test),
  // each ending in a newline, which makes the result independent of other schema lines.
  std::string FieldLines(const std::string& table = "T") {
    std::string lines;
    std::istringstream schema(Ok({"schema", folder_, table}));
    for (std::string line; std::getline(schema, line);)
      if (line.rfind("field\t", 0) == 0) lines += line + "\n";
    return lines;
  }

  TempDir dir_;
  std::string folder_;
};

// Rows with Cyrillic text, commas, quotes, line breaks and empty (NULL) cells, in the form
// dump --csv writes, so that the round trip must give the same bytes.
std::string CyrillicCsv(int rows) {
  // The row number i picks both the city and the note form through i % 5. Row 0 becomes
  // "-5000,Москва 0,,2010-01-10," followed by the quoted "Модель" note, and its PRICE is empty
  // because 0 % 7 == 0. The month is always a single digit after "0" (1..9) and the day 10..28, so
  // every DAY is a valid date.
  static const char* kCities[] = {"Москва", "Санкт-Петербург", "Новосибирск", "Ёлкино",
                                  "Юрьев-Польский"};
  std::string text = "N,NAME,PRICE,DAY,NOTE\r\n";
  for (int i = 0; i < rows; ++i) {
    std::string note;
    switch (i % 5) {
      case 0:
        note = "\"Модель, масштаб 1:43\"";
        break;
      case 1:
        note = "\"Сказал \"\"да\"\"\"";
        break;
      case 2:
        note = "\"строка 1\r\nстрока 2\"";
        break;
      case 3:
        note = "";
        break;
      default:
        note = "простая";
        break;
    }
    text += std::to_string(i - 5000) + "," + kCities[i % 5] + " " + std::to_string(i) + "," +
            (i % 7 == 0 ? std::string() : std::to_string(i) + ".25") + "," + "20" +
            std::to_string(10 + i % 15) + "-0" + std::to_string(1 + i % 9) + "-" +
            std::to_string(10 + i % 19) + "," + note + "\r\n";
  }
  return text;
}

// NAME's size 20 comes from "Санкт-Петербург" (15 letters) plus a space and a four-digit row
// number, and NOTE's 20 from "Модель, масштаб 1:43". N runs from -5000 to 4999, so it fits the
// integer type.
TEST_F(OrvdbTest, TenThousandCyrillicRowsRoundTripThroughCp1251Storage) {
  const std::string text = CyrillicCsv(10000);
  const Result imported = Import(text);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Ok({"dump", folder_, "T", "--csv"}), text);

  const std::string dat = ReadText(folder_ + "/T.dat");
  // The table file must hold the Windows-1251 bytes of a value and none of its UTF-8 bytes, so
  // text is converted on import and converted back on dump.
  EXPECT_NE(dat.find(Utf8ToCp1251("Санкт-Петербург 1")), std::string::npos);
  EXPECT_EQ(dat.find("Санкт"), std::string::npos) << "text is stored as UTF-8";
  EXPECT_EQ(FieldLines(),
            "field\tN\tinteger\t0\toptional\n"
            "field\tNAME\tstring\t20\toptional\n"
            "field\tPRICE\tfloat\t0\toptional\n"
            "field\tDAY\tdate\t0\toptional\n"
            "field\tNOTE\tstring\t20\toptional\n");
  EXPECT_EQ(Ok({"check", folder_}), "1 tables checked, 0 damaged\n");
}

// The container password opens the .ovb file and the table password decrypts one table inside it.
// The option value is accepted both as a separate argument and after "=", and the table name
// itself is Cyrillic.
TEST_F(OrvdbTest, ContainerWithPasswordAndEncryptedTableRoundTrip) {
  const std::string container = dir_.File("c.ovb");
  const std::string text = CyrillicCsv(50);
  const std::string csv = Csv("in.csv", text);
  ASSERT_EQ(
      Run({"import", container, "Цены", csv, "--password", "pw", "--table-password", "tp"}).status,
      0);
  EXPECT_EQ(Ok({"tables", container, "--password", "pw"}), "Цены\n");
  EXPECT_EQ(Ok({"dump", container, "Цены", "--csv", "--password", "pw", "--table-password=tp"}),
            text);
  EXPECT_THAT(Ok({"schema", container, "Цены", "--password", "pw", "--table-password=tp"}),
              HasSubstr("\tencrypted"));

  // Omitting, misstating or mistyping a password fails with status 1, and the first two cases name
  // the missing option or the invalid password in the message.
  Result no_password = Run({"dump", container, "Цены", "--password", "pw"});
  EXPECT_EQ(no_password.status, 1);
  EXPECT_THAT(no_password.err, HasSubstr("--table-password"));
  Result wrong = Run({"dump", container, "Цены", "--password", "pw", "--table-password", "x"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, HasSubstr("invalid table password"));
  EXPECT_EQ(Run({"tables", container, "--password", "wrong"}).status, 1);
}

// A header cell of the form NAME:type[:size] fixes the field. The all-empty second row shows that
// an empty autoinc cell gets the next value, 8, after the given 7.
TEST_F(OrvdbTest, HeaderTypesFixFieldTypesAndSizes) {
  ASSERT_EQ(Import("ID:autoinc,A:smallint,B:string:5,C:widestring:3,D:datetime,E:boolean,"
                   "F:time,G:bytes:2,H:memo,I:largeint,J:currency,K:word\r\n"
                   "7,-3,abc,Жук,2024-02-29 13:45:00.250,true,23:59:59,0aff,длинный текст,"
                   "-9000000000,1.5,65535\r\n"
                   ",,,,,,,,,,,\r\n")
                .status,
            0);
  EXPECT_EQ(FieldLines(),
            "field\tA\tsmallint\t0\toptional\n"
            "field\tB\tstring\t5\toptional\n"
            "field\tC\twidestring\t3\toptional\n"
            "field\tD\tdatetime\t0\toptional\n"
            "field\tE\tboolean\t0\toptional\n"
            "field\tF\ttime\t0\toptional\n"
            "field\tG\tbytes\t2\toptional\n"
            "field\tH\tmemo\t0\toptional\n"
            "field\tI\tlargeint\t0\toptional\n"
            "field\tJ\tcurrency\t0\toptional\n"
            "field\tK\tword\t0\toptional\n"
            "field\tID\tautoinc\t0\trequired\n");
  // In Windows-1251 "длинный текст" is 13 characters of one byte each, hence "13 bytes" in the
  // memo summary that dump writes in place of the text, followed by its CRC-32 as 8 hex digits.
  const std::string memo = Utf8ToCp1251("длинный текст");
  // The identifier is not a stored field, so it comes last; a generated one follows the given.
  EXPECT_EQ(Ok({"dump", folder_, "T", "--csv"}),
            "A,B,C,D,E,F,G,H,I,J,K,ID\r\n"
            "-3,abc,Жук,2024-02-29 13:45:00.250,true,23:59:59,0aff,"
            "\"13 bytes, CRC-32 " +
                fmt::format("{:08x}", Crc32(memo.data(), memo.size())) +
                "\",-9000000000,1.5,65535,7\r\n"
                ",,,,,,,,,,,8\r\n");
}

// Empty cells do not decide the type. A column keeps a number type only when every value would
// come back in the same text, for example "007" would turn into 7. The size is the longest value,
// so "08123" gives 5 and "1e3" gives 3. "日本語" has no Windows-1251 form, so the column becomes
// widestring, and the emoji is one surrogate pair, that is, 2 UTF-16 units. An explicit type in
// the header, as in the last three cases, still has its size inferred.
TEST_F(OrvdbTest, TypesAreInferredFromTheValues) {
  struct Case {
    std::string values;  // one cell per line
    std::string field;
    std::string header = "V";
  } cases[] = {
      {"1\n-2\n\n", "integer\t0"},
      {"1\n9000000000\n", "largeint\t0"},
      {"1\n2.5\n-0.125\n", "float\t0"},
      // A number type would give these back in another form: the column stays text.
      {"08123\n10001\n", "string\t5"},
      {"1\n007\n", "string\t3"},
      {"1.50\n2\n", "string\t4"},
      {"1\n2.5\n1e3\n", "string\t3"},
      {"5\n+5\n", "string\t2"},
      {"123456789012345678901234567890\n", "string\t30"},
      {"-9223372036854775808\n9223372036854775807\n", "largeint\t0"},
      // Sizes of wide strings count UTF-16 units.
      {"Ёж\nкот\n日本語\n", "widestring\t3"},
      {"a\n\xF0\x9F\x98\x80\n", "widestring\t2"},
      {"2024-01-31\n1999-12-01\n", "date\t0"},
      {"2024-02-30\n", "string\t10"},
      {"12\nдвенадцать\n", "string\t10"},
      {"\n\n", "string\t1"},
      {"Ёж\nкот\n", "string\t3", "V:string"},
      {"a\n\xF0\x9F\x98\x80\n", "widestring\t2", "V:widestring"},
      {"0aff\nBEEF\n", "bytes\t2", "V:bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    ::system(("rm -rf '" + folder_ + "'/*").c_str());
    ASSERT_EQ(Import(c.header + "\n" + c.values).status, 0);
    EXPECT_EQ(FieldLines(), "field\tV\t" + c.field + "\toptional\n");
  }
}

// Files shaped like the well-known public CSV edge cases. Each must come back from dump --csv
// with the same cells; a file already written the way dump writes (CRLF, quotes only where
// needed, no byte order mark) must come back byte for byte.
TEST_F(OrvdbTest, OutsideCsvEdgeCasesRoundTrip) {
  struct Case {
    const char* file;
    const char* types;  // of the fields, in order
    bool same_bytes;
  } cases[] = {
      {"simple_crlf.csv", "integer integer integer", true},
      {"simple_lf_no_final_break.csv", "integer integer integer", false},
      {"comma_in_quotes.csv", "string string string string string", true},
      {"escaped_quotes.csv", "integer string", true},
      {"json.csv", "integer string", true},
      {"newlines_lf.csv", "string integer integer", false},
      {"newlines_crlf.csv", "string integer integer", true},
      {"quotes_and_newlines.csv", "integer string", false},
      {"empty_lf.csv", "integer integer integer", false},
      {"empty_crlf.csv", "integer integer integer", true},
      {"header_only.csv", "string string", true},
      {"location_coordinates.csv", "string string", false},
      {"utf8_bom.csv", "integer integer widestring", false},
      {"cyrillic_and_wide.csv", "string string widestring widestring", true},
      {"numbers.csv", "integer string largeint string integer string float string date string",
       true},
      {"blanks.csv", "string string", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ::system(("rm -rf '" + folder_ + "'/*").c_str());
    // ORV_TEST_DATA_DIR is a build-time macro naming the directory that holds the sample CSV
    // files.
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/csv/" + c.file;
    const std::string text = ReadText(path);
    ASSERT_FALSE(text.empty());
    const Result imported = Run({"import", folder_, "T", path});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const std::string dumped = Ok({"dump", folder_, "T", "--csv"});
    // The cells are compared after parsing both texts, so a file with LF endings, a byte order
    // mark or no final break passes while its bytes differ from the dump.
    const TCsvTable in = ParseCsv(text);
    const TCsvTable out = ParseCsv(dumped);
    EXPECT_EQ(out.Header, in.Header);
    EXPECT_EQ(out.Rows, in.Rows);
    if (c.same_bytes) {
      EXPECT_EQ(dumped, text);
    }

    std::string types;
    std::istringstream fields(FieldLines());
    for (std::string line; std::getline(fields, line);) {
      // "field\t" is 6 characters, so this finds the tab after the field name. For
      // "field\tN\tinteger\t0\toptional" name_end is 7 and the substring taken is "integer".
      const size_t name_end = line.find('\t', 6);
      types += (types.empty() ? "" : " ") +
               line.substr(name_end + 1, line.find('\t', name_end + 1) - name_end - 1);
    }
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(OrvdbTest, CsvQuotingFollowsRfc4180) {
  // A leading byte order mark is skipped, a quoted cell may contain a bare LF, LF alone also ends
  // a row, and the last row "," yields two empty cells.
  const TCsvTable table = ParseCsv(
      "\xEF\xBB\xBF"
      "a,\"b,c\"\r\n\"x\"\"y\",\"1\n2\"\n,\r\n");
  EXPECT_EQ(table.Header, (std::vector<std::string>{"a", "b,c"}));
  ASSERT_EQ(table.Rows.size(), 2u);
  EXPECT_EQ(table.Rows[0], (std::vector<std::string>{"x\"y", "1\n2"}));
  EXPECT_EQ(table.Rows[1], (std::vector<std::string>{"", ""}));
  EXPECT_EQ(table.RowLines, (std::vector<int64_t>{2, 4}));

  // A quote inside a cell that does not start with one is part of the text.
  const TCsvTable literal = ParseCsv("a,b\r\n37°36'37.8\"N,15.6\"\r\nx\"\"y,\"\"\r\n");
  ASSERT_EQ(literal.Rows.size(), 2u);
  EXPECT_EQ(literal.Rows[0], (std::vector<std::string>{"37°36'37.8\"N", "15.6\""}));
  EXPECT_EQ(literal.Rows[1], (std::vector<std::string>{"x\"\"y", ""}));

  std::ostringstream out;
  // Cells holding a comma, a quote or a line break, or starting with a space, are quoted with
  // inner quotes doubled. The empty cell is written bare, and the row ends in CRLF.
  WriteCsvRow(out, {"plain", "a,b", "say \"hi\"", "two\nlines", " padded", ""});
  EXPECT_EQ(out.str(), "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\" padded\",\r\n");

  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"a,b\r\n1,2,3\r\n", "line 2: 3 cells where the header has 2"},
      {"a,b\r\n\"1\r\n2\",3\r\n4\r\n", "line 4: 1 cells where the header has 2"},
      {"a,b\r\n1,2\r\n\r\n", "line 3: 1 cells where the header has 2"},
      {"a\r\n\"x\"y\r\n", "line 2: text after the closing quote"},
      {"a,b\r\n1,\"open\r\n\r\n", "line 2: a quoted cell is never closed"},
      {"", "no header"},
      {"a\rb\n", "carriage return"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    // Only TCsvError is caught, so a missing throw is reported by ADD_FAILURE and any other
    // exception type fails the test uncaught.
    try {
      ParseCsv(b.text);
      ADD_FAILURE() << "no error";
    } catch (const TCsvError& e) {
      EXPECT_THAT(e.text, HasSubstr(b.message));
    }
  }
}

// Every bad file must fail with status 1 and leave the tables list empty, so a check that fails
// partway through must not leave a half-made table behind.
TEST_F(OrvdbTest, BadImportsFailAndLeaveNoTable) {
  struct Case {
    std::string csv;
    std::string message;
  } cases[] = {
      {"A:number\n1\n", "unknown type \"number\""},
      {"A:integer:4\n1\n", "type integer takes no size"},
      {"A:string:0\nx\n", "size \"0\""},
      {"A:string:2\nabc\n", "line 2, field \"A\": the text is longer than the field's 2"},
      {"A:integer\n1\nx\n", "line 3, field \"A\": \"x\" is not an integer"},
      {"A:date\n2023-02-29\n", "is not a date"},
      {"A:string\n\xE2\x82\xAC\xE2\x98\x83\n", "code page 1251 cannot hold"},
      {"A\nok\n\xFF\xFE\n", "line 3, field \"A\": the text is not UTF-8"},
      {std::string("A\nab\0c\n", 7), "line 2, field \"A\": the text holds a NUL character"},
      {std::string("A:widestring\nab\0c\n", 18), "the text holds a NUL character"},
      {"A,B\n1,2\n3,4,5\n", "line 3: 3 cells where the header has 2"},
      {"A,B\n1," + std::string(70000, 'x') + "\n",
       "column \"B\": values of 70000 characters do not fit in a record"},
      {"A,a\n1,2\n", "appears twice"},
      {"A:blob\nxx\n", "cannot be imported from text"},
      {"A,B\n1\n", "1 cells where the header has 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    const Result r = Import(c.csv);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(Ok({"tables", folder_}), IsEmpty());
  }
}

// Columns are matched to fields by name regardless of case and order, so "b,a" fills B and A. Dump
// without --csv writes tab-separated lines.
TEST_F(OrvdbTest, ImportAppendsToAnExistingTable) {
  ASSERT_EQ(Import("A,B\n1,x\n").status, 0);
  ASSERT_EQ(Import("b,a\ny,2\n").status, 0);
  EXPECT_EQ(Ok({"dump", folder_, "T"}), "A\tB\n1\tx\n2\ty\n");
  const Result unknown = Import("C\n1\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("column \"C\" is not a field of table \"T\""));
  // B's size 1 was inferred from "x", so "zz" is too long, and the final dump shows the failed
  // import added nothing.
  const Result too_long = Import("B\nzz\n");
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(Ok({"dump", folder_, "T"}), "A\tB\n1\tx\n2\ty\n") << "a failed import added rows";
}

// Usage mistakes exit with 2, failures while running exit with 1, and --help exits with 0 and
// prints usage to stdout.
TEST_F(OrvdbTest, ExitStatusesAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"frobnicate", "x"}, 2, "unknown command"},
      {{"schema", "x"}, 2, "wrong number of operands"},
      {{"tables", "x", "--csv"}, 2, "unknown option \"--csv\""},
      {{"tables", "x", "--password"}, 2, "needs a value"},
      {{"tables", "/nonexistent/db.ovb"}, 1, "no such database"},
      {{"schema", "FOLDER", "missing"}, 1, "table \"missing\" does not exist"},
      {{"import", "FOLDER", "T", "/nonexistent.csv"}, 1, "cannot open the file"},
  };
  // The loop goes by non-const reference so the "FOLDER" placeholder can be replaced in place with
  // the real temp folder path.
  for (Case& c : cases) {
    for (std::string& arg : c.args)
      if (arg == "FOLDER") arg = folder_;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("orvdb import DB TABLE FILE.csv"));
}

// X is one integer field: 4 bytes of data, a 1-byte null bitmap, a 32-byte record header, so
// records of 36 bytes behind the 284-byte table header and one 267-byte field header.
constexpr size_t kOneIntRecord = 36;
// The data begins at 284 + 267 = 551 bytes, so the four records end the file at 551 + 4 * 36 = 695
// bytes.
constexpr size_t kOneIntDataOffset = 284 + 267;

TEST_F(OrvdbTest, CheckFindsAFlippedByteInAnEncryptedRecord) {
  ASSERT_EQ(Import("X\n1\n2\n3\n4\n", {"--table-password", "secret"}).status, 0);
  EXPECT_EQ(Run({"check", folder_, "--table-password", "secret"}).status, 0);

  const std::string dat_path = folder_ + "/T.dat";
  std::string dat = ReadText(dat_path);
  ASSERT_EQ(dat.size(), kOneIntDataOffset + 4 * kOneIntRecord);
  // This flips bit 0x10 of the second byte of the record at zero-based index 2, file offset 551 +
  // 72 + 1 = 624. Check reports it as "record 2", and its summary goes to stdout while the detail
  // goes to stderr.
  dat[kOneIntDataOffset + 2 * kOneIntRecord + 1] ^= 0x10;
  WriteText(dat_path, dat);

  const Result r = Run({"check", folder_, "--table-password", "secret"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("table \"T\": record 2: checksum mismatch"));
  EXPECT_THAT(r.out, HasSubstr("1 tables checked, 1 damaged"));
}

// Each case damages the .idx of a fresh four-row table a different way. It is cut to 10 bytes,
// four bytes at offset 272 are overwritten with 0x7FFFFFFF, the last two 4-byte groups are
// swapped, or the last group is overwritten with a copy of the one before it.
TEST_F(OrvdbTest, CheckFindsACorruptedIndexFile) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so the cases can sit in an
    // aggregate array.
    void (*corrupt)(std::string& idx);
    const char* message;
  } cases[] = {
      {"cut short", [](std::string& idx) { idx.resize(10); }, "the .idx is damaged"},
      {"field count", [](std::string& idx) { idx.replace(16 + 256, 4, "\xFF\xFF\xFF\x7F"); },
       "the .idx is damaged"},
      {"entries swapped",
       [](std::string& idx) {
         // swap_ranges exchanges bytes [size-8, size-4) with [size-4, size), which are the final
         // two 4-byte groups.
         const size_t last = idx.size() - 4;
         std::swap_ranges(idx.begin() + static_cast<std::ptrdiff_t>(last - 4),
                          idx.begin() + static_cast<std::ptrdiff_t>(last),
                          idx.begin() + static_cast<std::ptrdiff_t>(last));
       },
       "is out of order at position 3"},
      {"entry repeated",
       [](std::string& idx) { idx.replace(idx.size() - 4, 4, idx, idx.size() - 8, 4); },
       "index arrays are damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::system(("rm -rf '" + folder_ + "'/*").c_str());
    ASSERT_EQ(Import("X\n1\n2\n3\n4\n").status, 0);
    const std::string idx_path = folder_ + "/T.idx";
    std::string idx = ReadText(idx_path);
    c.corrupt(idx);
    WriteText(idx_path, idx);
    const Result r = Run({"check", folder_});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

// A memo field makes import write the .bdf and .bif files. XOR with 0xFF inverts every bit of one
// byte at the given offset, and the ASSERT_GT guarantees that offset lies inside the file.
TEST_F(OrvdbTest, CheckFindsDamagedBlobFiles) {
  struct Case {
    const char* file;
    size_t offset;
    const char* message;
  } cases[] = {
      {"T.bdf", 3, "record 0, BLOB field \"M\": Error in TOrvelDataManager.mvReadBLOBValue"},
      {"T.bif", 30, "table \"T\" has corrupted BLOB headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ::system(("rm -rf '" + folder_ + "'/*").c_str());
    ASSERT_EQ(Import("N,M:memo\n1,hello world hello world\n2,second memo\n").status, 0);
    const std::string path = folder_ + "/" + c.file;
    std::string bytes = ReadText(path);
    ASSERT_GT(bytes.size(), c.offset);
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0xFF);
    WriteText(path, bytes);
    const Result r = Run({"check", folder_});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace orv
