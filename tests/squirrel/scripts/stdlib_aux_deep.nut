// The standard error handler: a thrown value that is not a string reads "unknown", booleans print
// their own value, and only the ten innermost levels list their locals.
function down(n) {
    local depth = n, flag = n % 2 == 0;
    if (n > 0) down(n - 1);
    local zero = 0, no = false, yes = true;
    throw { code = 5 };
}
down(12);
