#!/bin/sh
SCRIPT_DIR="$(cd "$(dirname "$0")" && pwd)"
PHAR_FILE="$SCRIPT_DIR/composer.phar"

# Prefer active Calvora or system PHP 8.x runtime
for PHP_CANDIDATE in "$SCRIPT_DIR/php8.4/bin/php" "$SCRIPT_DIR/php8.3/bin/php" "$SCRIPT_DIR/php8.2/bin/php" "/usr/bin/php8.4" "/usr/bin/php8.3" "/usr/bin/php8.2" "$(command -v php 2>/dev/null)"; do
    if [ -n "$PHP_CANDIDATE" ] && [ -x "$PHP_CANDIDATE" ]; then
        exec "$PHP_CANDIDATE" "$PHAR_FILE" "$@"
    fi
done

exec php "$PHAR_FILE" "$@"