// The PDF library, fetched the first time a preview may be shown, with one worker (a module of
// its own) started at once and kept for every document after: a new document then costs its
// parsing only.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfLibrary = typeof import('pdfjs-dist');
export interface LoadedPdfLibrary {
  lib: PdfLibrary;
  worker: InstanceType<PdfLibrary['PDFWorker']>;
}
let library: Promise<LoadedPdfLibrary> | null = null;

export function loadPdfLibrary(): Promise<LoadedPdfLibrary> {
  library ??= import('pdfjs-dist').then((lib) => {
    lib.GlobalWorkerOptions.workerSrc = workerUrl;
    return { lib, worker: new lib.PDFWorker() };
  });
  return library;
}
