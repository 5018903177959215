#ifdef A
let x = #{N};
#else
let x = 0;
#endif
