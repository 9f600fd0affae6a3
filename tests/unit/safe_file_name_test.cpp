#include "documents/safe_file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qen::documents {
namespace {

std::size_t characters(const std::string& utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(SafeFileName, MakesNamesSafeOnWindows) {
  const std::string stem200(200, 's');
  const std::string umlauts150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xC3\xBC";  // ü
    return s;
  }();
  const struct {
    std::string name, safe;
  } cases[] = {
      {"Bericht \xC3\xBC"
       "ber Q3.pdf",
       "Bericht \xC3\xBC"
       "ber Q3.pdf"},
      {"../../evil.pdf", "evil.pdf"},
      {"C:\\Temp\\a.pdf", "a.pdf"},
      {"dir/sub\\mixed/x.txt", "x.txt"},
      {"a<b>:c?.docx", "a_b__c_.docx"},
      {"q\"*|.txt", "q___.txt"},
      {"tab\there\x7F\xC2\x85.md", "tab_here__.md"},
      {"report.pdf. . ", "report.pdf"},
      {"...hidden.txt", "hidden.txt"},
      {"\xE3\x80\x80 name.pdf \xC2\xA0", "name.pdf"},
      {"CON.txt", "_CON.txt"},
      {"nul", "_nul"},
      {"Lpt1.pdf", "_Lpt1.pdf"},
      {"com9", "_com9"},
      {"CON.tar.txt", "CON.tar.txt"},
      {"COM10.txt", "COM10.txt"},
      {"", "document"},
      {" . . ", "document"},
      {"a/", "document"},
      {"noextension", "noextension"},
      {stem200 + ".pdf", std::string(116, 's') + ".pdf"},
      {stem200, std::string(120, 's')},
      // Characters are counted, not bytes.
      {umlauts150 + ".pdf", umlauts150.substr(0, 2 * 116) + ".pdf"},
      // A byte that is no UTF-8 character is replaced like a forbidden one.
      {"a\xFF\xC3.pdf", "a__.pdf"},
      // What one round of trimming uncovers is trimmed too: a second pass changes nothing.
      {". x.pdf", "x.pdf"},
      {"x\xE3\x80\x80.", "x"},
      // A cut at the name's end leaves no trailing space or dot behind.
      {std::string(119, 'a') + " b", std::string(119, 'a')},
      {"CON" + std::string(123, ' ') + "a", "_CON"},
      // Format characters, which show nothing or reorder what follows: "report\u202Efdp.exe"
      // would show as "reportexe.pdf".
      {"report\xE2\x80\xAE"
       "fdp.exe",
       "report_fdp.exe"},
      {"a\xE2\x80\x8E\xE2\x81\xA6\xE2\x81\xA9"
       "b.pdf",
       "a___b.pdf"},
      {"\xEF\xBB\xBFnote\xC2\xADs\xD8\x9C.txt", "_note_s_.txt"},
      {"zero\xE2\x80\x8Bwidth\xF3\xA0\x81\x81.md", "zero_width_.md"},
      // A cut that leaves a device name before a long extension.
      {"COM1x." + std::string(115, 'e'), "_COM." + std::string(115, 'e')},
  };
  for (const auto& c : cases) {
    const std::string safe = safe_file_name(c.name);
    EXPECT_EQ(safe, c.safe) << "name: " << c.name;
    EXPECT_EQ(safe_file_name(safe), safe) << "not stable for: " << c.name;
    EXPECT_LE(characters(safe), 120u) << "name: " << c.name;
  }
}

TEST(SafeFileName, KeepsALongExtensionWholeAndOneStemCharacter) {
  const std::string extension = "." + std::string(130, 'e');
  EXPECT_EQ(safe_file_name("abc" + extension), "a" + extension);
}

TEST(DocumentName, IsOneOfTheDocumentTypesInAnyCase) {
  for (const char* name : {"Report.PDF", "a.docx", "b.numbers", "x.Key", "clip.mkv", "song.WAV", "notes.md",
                           "..pdf.pdf", "CON.txt", "a/b\\c.heic"}) {
    EXPECT_TRUE(is_document_name(name)) << name;
  }
  for (const char* name :
       {"archive.zip", "noextension", "", ".pdf", "pdf", "a.pdf.exe", "a.pd f", "a.html"}) {
    EXPECT_FALSE(is_document_name(name)) << name;
  }
}

}  // namespace
}  // namespace qen::documents
