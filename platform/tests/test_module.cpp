// A module for the loading tests: found beside the test program by its
// "ovren_test_module.dll" name.
extern "C" __attribute__((visibility("default"))) int ovren_test_module_answer() { return 42; }
