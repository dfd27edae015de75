# parrot on "42 hello", unoptimised: it stops in foo with a = 0, and foo returns 0.
# Lines that begin "= " are compared with those below; "# stdin:" is the program's input.
# stdin: 42 hello\n
# = in foo: a = 0
# = foo returned 0
set pagination off
set confirm off
break foo
run
printf "= in foo: a = %d\n", a
finish
printf "= foo returned %d\n", $
kill
