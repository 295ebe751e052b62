<?php
    if (!defined('LARAVEL_START')) {
        define('LARAVEL_START', microtime(true));
    }
    $basePath = '/home/o\'neil/sites\\blog';
    $autoload = $basePath . '/vendor/autoload.php';
    $bootstrapApp = $basePath . '/bootstrap/app.php';
    if (!file_exists($autoload)) {
        fwrite(STDERR, 'Error: vendor/autoload.php not found at ' . $autoload . '. Please run "composer install".');
        exit(1);
    }
    require $autoload;
    if (!file_exists($bootstrapApp)) {
        fwrite(STDERR, 'Error: bootstrap/app.php not found at ' . $bootstrapApp . '.');
        exit(1);
    }
    $app = require_once $bootstrapApp;
    $kernel = $app->make(Illuminate\Contracts\Console\Kernel::class);
    $kernel->bootstrap();
$__calvora_code = base64_decode('cmV0dXJuIDE7', true);
ob_start();
try {
    $result = eval($__calvora_code);
    $captured = ob_get_clean();
    if ($captured !== '') { echo $captured; }
    if ($result !== null) {
        if (($result instanceof \Illuminate\Support\Collection || $result instanceof \Illuminate\Database\Eloquent\Collection || $result instanceof \Illuminate\Database\Eloquent\Model || $result instanceof \Illuminate\Contracts\Support\Arrayable)) {
            echo "CALVORA_JSON_DATA\n" . json_encode($result->toArray(), JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES);
        } elseif (is_array($result)) {
            echo "CALVORA_JSON_DATA\n" . json_encode($result, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES);
        } else {
            var_dump($result);
        }
    }
} catch (Throwable $e) {
    $captured = ob_get_clean();
    if ($captured !== '') { echo $captured; }
    fwrite(STDERR, 'Error: ' . $e->getMessage() . ' in ' . $e->getFile() . ':' . $e->getLine());
    exit(1);
}