// Anchor for the fixture-builder library, so that it exists before any builder does.
namespace velmora::test_support {
int support_library_anchor = 0;
}
