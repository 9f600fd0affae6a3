// Shared test fixtures live beside this file; this unit keeps the library non-empty.
namespace qen::test {
int support_library_anchor = 0;
}
