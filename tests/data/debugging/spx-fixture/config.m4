dnl A stand-in for the SPX profiler in tests: the extension name, its four web-interface
dnl settings and a version, nothing else.
PHP_ARG_ENABLE([spx], [whether to enable the spx test fixture], [--enable-spx], [yes])
if test "$PHP_SPX" != "no"; then
  PHP_NEW_EXTENSION(spx, spx.c, $ext_shared)
fi
