import { describe, expect, it } from 'vitest';
import { renderReply } from './markdown';

describe('pictures in replies', () => {
  it.each([
    ['a remote picture (a tracking pixel)', '![pixel](https://tracker.example/p.gif?u=ada)', '<a href="https://tracker.example/p.gif?u=ada">pixel</a>'],
    ['a plain http picture without words', '![](http://10.0.0.5/x.png)', '<a href="http://10.0.0.5/x.png">http://10.0.0.5/x.png</a>'],
    ['a protocol-relative picture', '![map](//cdn.example/map.png)', '<a href="//cdn.example/map.png">map</a>'],
    ['a relative picture', '![cover](assets/cover.png)', '<a href="assets/cover.png">cover</a>']
  ])('%s becomes a link and is never loaded', (_name, reply, link) => {
    const { html } = renderReply(reply, '');
    expect(html).not.toContain('<img');
    expect(html).toContain(link);
  });

  it.each([
    ['the app file scheme', '![Mara](asset://localhost/%2Fbooks%2Fmara.png)'],
    ['inline picture data', '![dot](data:image/png;base64,iVBORw0KGgo=)']
  ])('%s is shown', (_name, reply) => {
    expect(renderReply(reply, '').html).toMatch(/<img src="(asset|data):[^"]+" alt="(Mara|dot)">/);
  });
});
