# zerofill on the unoptimised build: the loop writes a[0] to a[7], once each and in that order,
# and at the return every element of a is 0. What it prints and shows is compared with below.
# line 7: for (i = 0; i < static_cast<int>(sizeof a / sizeof a[0]); i++)
# line 8: a[i] = 0;
# = store to a[0] over {1, 2, 3, 4, 5, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[1] over {0, 2, 3, 4, 5, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[2] over {0, 0, 3, 4, 5, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[3] over {0, 0, 0, 4, 5, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[4] over {0, 0, 0, 0, 5, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[5] over {0, 0, 0, 0, 0, 6, 7, 8}
# line 8: a[i] = 0;
# = store to a[6] over {0, 0, 0, 0, 0, 0, 7, 8}
# line 8: a[i] = 0;
# = store to a[7] over {0, 0, 0, 0, 0, 0, 0, 8}
# line 9: return 0;
# = at the return: a = {0, 0, 0, 0, 0, 0, 0, 0}
set pagination off
set confirm off
break 7
run first second

# Fill a with values that the loop has to overwrite, each its own, so that each store is seen to
# land on its element and no zero is left there by chance.
set $k = 0
while $k < 8
  set var a[$k] = $k + 1
  set $k = $k + 1
end

break 8
commands
  printf "= store to a[%d] over ", i
  output a
  echo \n
  continue
end
break 9
continue
printf "= at the return: a = "
output a
echo \n
kill
