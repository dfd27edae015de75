# debug on 5, unoptimised: after the loop, the product j is 120. What it prints and shows is
# compared with below; "# stdin:" is the program's input.
# stdin: 5\n
# line 60: std::printf("The factorial of %d is %d\n", num, j);
# = after the loop: num = 5, i = 6, j = 120
set pagination off
set confirm off
break 60
run
printf "= after the loop: num = %d, i = %d, j = %d\n", num, i, j
kill
