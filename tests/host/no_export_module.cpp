// A loadable module without the plug-in's export, for the loader's failure path.
extern "C" int velt_host_test_not_the_export() { return 1; }
