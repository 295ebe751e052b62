<?php
use Illuminate\Support\Facades\DB;
use Illuminate\Support\Facades\Route;

Route::get('/notes', function () {
    return DB::table('notes')->orderBy('id')->pluck('body')->implode(',');
});

Route::get('/dump', function () {
    dump(['site' => 'lara', 'numbers' => [1, 2.5], 'nested' => ['deep' => true, 'none' => null]]);
    return 'dumped';
});
