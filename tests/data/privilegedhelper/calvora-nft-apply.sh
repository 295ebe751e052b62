#!/bin/sh
# Loads Calvora's loopback redirect; running it again replaces the table.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
nft delete table inet calvora 2>/dev/null || true
exec nft -f '@ROOT@/etc/calvora/calvora.nft'
