import type { Reroute } from '@sveltejs/kit';

// The page is one screen: the window opens "/index.html" and a deep link or a
// reload may land on any path, so every path is the root route.
export const reroute: Reroute = () => '/';
