# debug on 5, unoptimised: after the loop, the product j is 120.
# Lines that begin "= " are compared with those below; "# stdin:" is the program's input.
# stdin: 5\n
# = after the loop: num = 5, i = 6, j = 120
set pagination off
set confirm off
break main
run
list main
search The factorial of
info line
break *$_
continue
printf "= after the loop: num = %d, i = %d, j = %d\n", num, i, j
kill
