"""The product version (CMake's project() version, major.minor.patch), which
the wheel's and the Debian package's metadata carry too; the test
versions_agree compares them all."""
VERSION = "1.2.0"
