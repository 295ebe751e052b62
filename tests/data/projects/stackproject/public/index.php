<?php echo 'served by the session';
