<?php
// Calvora Auto-Provisioned Lightweight Web Database Admin
error_reporting(E_ALL & ~E_WARNING & ~E_NOTICE & ~E_DEPRECATED);

function adminer_object()
{
    class AdminerSoftware extends Adminer
    {
        public function name()
        {
            return 'Calvora Database Manager';
        }

        public function credentials()
        {
            $server = SERVER;
            if ($server === '127.0.0.1:3306' || $server === '127.0.0.1') {
                $fp = @fsockopen('127.0.0.1', 3306, $errno, $errstr, 1);
                if (!$fp) {
                    $server = 'localhost';
                } else {
                    fclose($fp);
                }
            }
            return array($server, $_GET['username'], get_password());
        }

        public function loginForm()
        {
            if (!isset($_GET['username']) && !isset($_POST['auth'])) {
                $_POST['auth'] = array('server' => 'localhost', 'username' => 'root', 'db' => 'laravel');
            }
            return parent::loginForm();
        }
    }

    return new AdminerSoftware();
}

if (file_exists(__DIR__ . '/adminer.php')) {
    include __DIR__ . '/adminer.php';
} else {
    echo '<h2>Calvora Database Manager (Adminer)</h2>';
    echo '<p>Adminer engine binary is missing. Please click <strong>Web Adminer (db.test)</strong> again in Calvora to re-download.</p>';
}
?>
