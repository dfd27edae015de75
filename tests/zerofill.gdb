# zerofill on the unoptimised build: the loop writes a[0] to a[7], once each and in that order,
# and at the return every element of a is 0. Lines that begin "= " are compared with those below.
# = store to a[0]
# = store to a[1]
# = store to a[2]
# = store to a[3]
# = store to a[4]
# = store to a[5]
# = store to a[6]
# = store to a[7]
# = at the return: a = {0, 0, 0, 0, 0, 0, 0, 0}
set pagination off
set confirm off
break main
run first second

# Fill a with a value that the loop has to overwrite, so that no zero is left there by chance.
set $k = 0
while $k < 8
  set var a[$k] = 0x5a5a5a5a
  set $k = $k + 1
end

list main
search a\[i\] = 0
info line
dprintf *$_,"= store to a[%d]\n", i
search return 0
info line
break *$_
continue
printf "= at the return: a = "
output a
echo \n
kill
