# Any version asked for: the cross build takes the build machine's headers as they are.
set(PACKAGE_VERSION_COMPATIBLE TRUE)
