<?php
    if (file_exists('vendor/autoload.php')) {
        require_once 'vendor/autoload.php';
    }
$__calvora_code = base64_decode('cmV0dXJuIDE7', true);
ob_start();
try {
    $result = eval($__calvora_code);
    $captured = ob_get_clean();
    if ($captured !== '') { echo $captured; }
    if ($result !== null) {
        if (false) {
            echo "CALVORA_JSON_DATA\n" . json_encode($result, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES);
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