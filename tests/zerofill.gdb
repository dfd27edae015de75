# zerofill on the unoptimised build: the loop writes a[0] to a[7], once each and in that order,
# and at the return every element of a is 0. What it prints and shows is compared with below.
# line 9: for (i = 0; i < static_cast<int>(std::size(a)); i++)
# line 10: a[i] = 0;
# = store to a[0]
# = store to a[1]
# = store to a[2]
# = store to a[3]
# = store to a[4]
# = store to a[5]
# = store to a[6]
# = store to a[7]
# line 11: return 0;
# = at the return: a = {0, 0, 0, 0, 0, 0, 0, 0}
set pagination off
set confirm off
break 9
run first second

# Fill a with a value that the loop has to overwrite, so that no zero is left there by chance.
set $k = 0
while $k < 8
  set var a[$k] = 0x5a5a5a5a
  set $k = $k + 1
end

list 10,10
dprintf 10,"= store to a[%d]\n", i
break 11
continue
printf "= at the return: a = "
output a
echo \n
kill
