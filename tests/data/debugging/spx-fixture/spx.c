/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A stand-in for the SPX profiler in tests: it registers the extension name, the settings of
 * the web interface and a version, and profiles nothing. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif
#include "php.h"
#include "php_ini.h"
#include "ext/standard/info.h"

PHP_INI_BEGIN()
PHP_INI_ENTRY("spx.http_enabled", "0", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("spx.http_key", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("spx.http_ip_whitelist", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("spx.data_dir", "/tmp/spx", PHP_INI_SYSTEM, NULL)
PHP_INI_END()

static PHP_MINIT_FUNCTION(spx)
{
    REGISTER_INI_ENTRIES();
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(spx)
{
    UNREGISTER_INI_ENTRIES();
    return SUCCESS;
}

static PHP_MINFO_FUNCTION(spx)
{
    php_info_print_table_start();
    php_info_print_table_row(2, "SPX Support", "test fixture");
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

zend_module_entry spx_module_entry = {
    STANDARD_MODULE_HEADER, "spx", NULL, PHP_MINIT(spx), PHP_MSHUTDOWN(spx), NULL, NULL,
    PHP_MINFO(spx), "0.4.15-fixture", STANDARD_MODULE_PROPERTIES};

#ifdef COMPILE_DL_SPX
ZEND_GET_MODULE(spx)
#endif
