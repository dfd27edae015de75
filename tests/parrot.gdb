# parrot on "42 hello", unoptimised: it stops in foo with a = 0, and foo returns 0. What it
# prints and shows is compared with below; "# stdin:" is the program's input.
# stdin: 42 hello\n
# line 87: return a != 0 ? 1 : 0;
# = in foo: a = 0
# line 75: std::printf("Returnvalue of foo is %d\n", foo(0));
# = foo returned 0
set pagination off
set confirm off
break foo
run
printf "= in foo: a = %d\n", a
finish
printf "= foo returned %d\n", $
kill
