<?php
// A project's artisan that knows the two Reverb commands: install publishes nothing, start
// listens on --port until it is stopped, or fails at once when the project has "fail-start".
$command = $argv[1] ?? '';
if ($command === 'reverb:install') { echo "Reverb installed.\n"; exit(0); }
if ($command !== 'reverb:start') { exit(2); }
if (file_exists(__DIR__ . '/fail-start')) { fwrite(STDERR, "broken\n"); exit(1); }
$port = 0;
foreach ($argv as $argument) {
    if (strncmp($argument, '--port=', 7) === 0) { $port = (int) substr($argument, 7); }
}
$server = stream_socket_server("tcp://127.0.0.1:$port", $errno, $error);
if (!$server) { fwrite(STDERR, "$error\n"); exit(1); }
while (true) { $client = @stream_socket_accept($server, 1); if ($client) { fclose($client); } }
