<?php
return [
    'name' => 'Fixture',
    'env' => 'testing',
    'debug' => true,
    'providers' => [
        Illuminate\Database\DatabaseServiceProvider::class,
        Illuminate\Filesystem\FilesystemServiceProvider::class,
    ],
    'aliases' => [
        'DB' => Illuminate\Support\Facades\DB::class,
    ],
];
