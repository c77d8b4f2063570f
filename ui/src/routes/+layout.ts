// One static page; everything runs in the window.
export const prerender = true;
export const ssr = false;
