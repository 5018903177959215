/* a /* nested */ #ifdef A
*/ "s // t" x // #endif
#import a::{
  b,
  c
}
